// The pictures compiled into the launcher: the application icon and the window background.
// Their bytes are generated at build time from art/*.png by cmake/embed.cmake.
#pragma once

#include <cstddef>

namespace sorvan {

struct embeddedResource {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

extern const embeddedResource iconPng; // "icon.png": 512 x 512 emblem, the application icon
extern const embeddedResource bgPng;   // "bg.png": 1672 x 941 window background

} // namespace sorvan
