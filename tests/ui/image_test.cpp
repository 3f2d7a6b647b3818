// Tests of PNG decoding and the shrinking of pictures.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "ui/image.h"
#include "ui/resources.h"

namespace sorvan {
namespace {

std::vector<unsigned char> bytesOf(const rgbaImage& img)
{
    // The cast comes first so that the product is worked out in size_t, not int. A picture of
    // width 0 gives an empty vector.
    return {img.data(), img.data() + std::size_t(img.width) * img.height * 4};
}

TEST(ResamplePixels, AveragesAreasAndTransparentPixelsLendNoColour)
{
    struct row {
        const char* name;
        std::vector<unsigned char> src; // RGBA
        int sw, sh;
        std::vector<unsigned char> want; // one RGBA pixel
    };
    // Red and blue columns: 255 * 2 / 4 = 127.5, rounded up to 128. Beside clear green the colour
    // is weighted by alpha, so red stays 255, green stays 0 and only alpha is halved to 128. With
    // no alpha at all there is no weight to divide by, and the result is all zeros.
    const std::vector<row> rows = {
        {"red and blue columns",
         {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255, 255},
         2,
         2,
         {128, 0, 128, 255}},
        {"red beside clear green", {255, 0, 0, 255, 0, 255, 0, 0}, 2, 1, {255, 0, 0, 128}},
        {"all clear", {9, 9, 9, 0, 7, 7, 7, 0}, 2, 1, {0, 0, 0, 0}},
        {"three thirds", {30, 60, 90, 255, 60, 90, 120, 255, 90, 120, 150, 255}, 3, 1, {60, 90, 120, 255}},
    };
    for (const row& r : rows) {
        const rgbaImage out = resamplePixels(pixelView{r.src.data(), r.sw, r.sh, 4}, 1, 1);
        ASSERT_EQ(out.width, 1) << r.name;
        EXPECT_EQ(bytesOf(out), r.want) << r.name;
    }
}

// An opaque picture shrunk from RGB gives the very bytes it gives from RGBA.
TEST(ResamplePixels, RgbAndOpaqueRgbaShrinkAlike)
{
    // Most ratios are not whole, such as 7 to 3, so a target pixel covers parts of source pixels
    // and rounding comes into play; the last is a single row.
    const struct {
        int sw, sh, w, h;
    } sizes[] = {{7, 5, 3, 2}, {23, 13, 16, 9}, {10, 10, 4, 4}, {33, 1, 5, 1}};
    for (const auto& z : sizes) {
        std::vector<unsigned char> rgb, rgba;
        for (int i = 0; i < z.sw * z.sh; ++i) {
            // The casts wrap modulo 256, which gives a varied pattern that is the same on every
            // run: for i = 7, 7 * 37 = 259 becomes 3.
            const unsigned char px[3] = {static_cast<unsigned char>(i * 37), static_cast<unsigned char>(i * 91 + 5),
                                         static_cast<unsigned char>(255 - i * 13)};
            rgb.insert(rgb.end(), px, px + 3);
            rgba.insert(rgba.end(), px, px + 3);
            rgba.push_back(255);
        }
        const rgbaImage a = resamplePixels(pixelView{rgb.data(), z.sw, z.sh, 3}, z.w, z.h);
        const rgbaImage b = resamplePixels(pixelView{rgba.data(), z.sw, z.sh, 4}, z.w, z.h);
        ASSERT_EQ(a.width, z.w);
        ASSERT_EQ(a.height, z.h);
        EXPECT_EQ(bytesOf(a), bytesOf(b)) << z.sw << "x" << z.sh << " to " << z.w << "x" << z.h;
    }
    // Input that cannot be used is reported by a picture of width 0, not by an exception.
    EXPECT_EQ(resamplePixels(pixelView{nullptr, 4, 4, 3}, 2, 2).width, 0);
    const unsigned char two[8] = {};
    EXPECT_EQ(resamplePixels(pixelView{two, 2, 1, 2}, 1, 1).width, 0) << "two bytes a pixel is no format of ours";
}

TEST(DecodePngShrunk, TheBackgroundShrinksAsItsRgbaDecodeDoes)
{
    const rgbaImage full = decodePng(bgPng.data, bgPng.size);
    ASSERT_EQ(full.width, 1672);
    // The long way round, full RGBA decode and then shrinking, is the reference that the direct
    // way must match byte for byte.
    const rgbaImage viaRgba = resampleImage(full, 1200, 675);
    const rgbaImage shrunk = decodePngShrunk(bgPng.data, bgPng.size, 1200, 675);
    ASSERT_EQ(shrunk.width, 1200);
    ASSERT_EQ(shrunk.height, 675);
    EXPECT_TRUE(bytesOf(shrunk) == bytesOf(viaRgba));

    // Not smaller both ways (a display scale of 1.5): the picture as it is.
    const rgbaImage asIs = decodePngShrunk(bgPng.data, bgPng.size, 1800, 900);
    EXPECT_EQ(asIs.width, 1672);
    EXPECT_EQ(asIs.height, 941);
    EXPECT_EQ(decodePngShrunk(bgPng.data, 10, 100, 100).width, 0) << "a cut-off PNG";
}

} // namespace
} // namespace sorvan
