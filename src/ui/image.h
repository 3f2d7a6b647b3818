// Pictures as pixels: PNG decoding and the area-averaging resample that shrinks them.
#pragma once

#include <cstddef>
#include <memory>

namespace sorvan {

// Decoded RGBA pixels, 4 bytes each, row after row.
struct rgbaImage {
    int width = 0, height = 0;
    std::shared_ptr<unsigned char> pixels;
    unsigned char* data() const { return pixels.get(); }
};

// Decodes a PNG; an empty image when the data is not one.
rgbaImage decodePng(const unsigned char* data, std::size_t size);
// Pixels of 3 (RGB, opaque) or 4 (RGBA) bytes each, row after row, owned elsewhere.
struct pixelView {
    const unsigned char* data = nullptr;
    int width = 0, height = 0, channels = 4;
};
// Area-averaging resample to `w` × `h` RGBA (meant for shrinking), a row at a time.
rgbaImage resamplePixels(const pixelView& src, int w, int h);
rgbaImage resampleImage(const rgbaImage& src, int w, int h);
// Decodes a PNG shrunk to `w` × `h` when it is larger both ways, as it is otherwise. An opaque
// picture is decoded as RGB: a third less memory to fill than RGBA, and no conversion pass.
rgbaImage decodePngShrunk(const unsigned char* data, std::size_t size, int w, int h);

} // namespace sorvan
