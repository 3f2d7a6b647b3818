// The pictures compiled into the launcher: named as the window expects, decodable PNGs of the
// sizes the layout was drawn for.

#include "ui/resources.h"

#include <stb_image.h>

#include <gtest/gtest.h>

namespace sorvan {
namespace {

struct pictureCase {
    const embeddedResource* resource;
    const char* name;
    int width;
    int height;
};

TEST(Resources, EmbeddedPicturesAreRgbPngsOfTheirSizes)
{
    const pictureCase cases[] = {
        {&iconPng, "icon.png", 512, 512},
        {&bgPng, "bg.png", 1672, 941},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.resource->name, c.name);
        ASSERT_GT(c.resource->size, 8u);
        int w = 0, h = 0, channels = 0;
        ASSERT_TRUE(stbi_info_from_memory(c.resource->data, static_cast<int>(c.resource->size), &w, &h, &channels));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(channels, 3);
    }
}

} // namespace
} // namespace sorvan
