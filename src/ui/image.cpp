// PNG decoding (stb_image, compiled here and nowhere else) and the resample that shrinks the
// decoded pixels.

#include "ui/image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace sorvan {

// A failure returns the image as it was default-made, with no pixels attached. Success hands over
// four bytes per pixel whatever the file stores, since that count is what the last argument of the
// load call asks for.
rgbaImage decodePng(const unsigned char* data, std::size_t size)
{
    rgbaImage img;
    // stb_image takes the length as an int, so a larger size must be turned away before the cast.
    if (!data || size == 0 || size > 0x7fffffff)
        return img;
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 4);
    if (!px)
        return img;
    img.width = w;
    img.height = h;
    // The deleter has to match the allocator: stb_image's memory goes back through its own call,
    // while resamplePixels pairs malloc with free.
    img.pixels.reset(px, [](unsigned char* p) { stbi_image_free(p); });
    return img;
}

namespace {

// For each output pixel along one axis, the source pixels it covers and by how much.
struct coverage {
    // Both hold one entry per output pixel, but the weights lie end to end, so a reader must
    // advance its offset by each count.
    std::vector<int> first, count;
    std::vector<float> weight; // count[i] entries per output pixel, summing to 1
};

// Both lengths must be positive. For 5 to 2 the ratio is 2.5: output 0 spans 0 to 2.5 and takes
// pixels 0 to 2 at 0.4, 0.4, 0.2; output 1 takes 2 to 4 at 0.2, 0.4, 0.4.
coverage areaCoverage(int srcLen, int dstLen)
{
    coverage c;
    const double ratio = double(srcLen) / double(dstLen);
    for (int o = 0; o < dstLen; ++o) {
        const double from = o * ratio, to = std::min(double(srcLen), (o + 1) * ratio);
        const int first = std::min(srcLen - 1, int(from));
        // Subtracting one after ceil leaves out a pixel that starts exactly where the span ends:
        // for 4 to 2, output 0 ends at 2.0 and stops at pixel 1.
        const int last = std::min(srcLen - 1, std::max(first, int(std::ceil(to)) - 1));
        double total = 0;
        for (int i = first; i <= last; ++i)
            total += std::max(0.0, std::min(to, double(i + 1)) - std::max(from, double(i)));
        c.first.push_back(first);
        c.count.push_back(last - first + 1);
        for (int i = first; i <= last; ++i) {
            const double part = std::max(0.0, std::min(to, double(i + 1)) - std::max(from, double(i)));
            c.weight.push_back(total > 0 ? float(part / total) : 1.f / float(last - first + 1));
        }
    }
    return c;
}

} // namespace

rgbaImage resampleImage(const rgbaImage& src, int w, int h)
{
    return resamplePixels(pixelView{src.data(), src.width, src.height, 4}, w, h);
}

rgbaImage resamplePixels(const pixelView& src, int w, int h)
{
    rgbaImage out;
    if (src.width <= 0 || src.height <= 0 || !src.data || w <= 0 || h <= 0 || (src.channels != 3 && src.channels != 4))
        return out;
    const int ch = src.channels;
    auto* px = static_cast<unsigned char*>(std::malloc(std::size_t(w) * std::size_t(h) * 4));
    if (!px)
        return out;
    out.width = w;
    out.height = h;
    out.pixels.reset(px, [](unsigned char* p) { std::free(p); });

    // Row by row, so that the memory needed is a few rows, not a float copy of the picture: each
    // source row is shrunk across once, into a small ring of rows that the rows below draw on.
    // Colours are averaged premultiplied, so that transparent pixels lend no colour.
    const coverage across = areaCoverage(src.width, w), down = areaCoverage(src.height, h);
    int maxDown = 1;
    for (int c : down.count)
        maxDown = std::max(maxDown, c);
    // Neighbouring output rows can share a source row. Shrinking 5 rows to 2 uses rows 0 to 2,
    // then 2 to 4: with four slots, row 2 is still there for the second pass, while row 4 replaces
    // row 0.
    const int ringSize = maxDown + 1;
    std::vector<float> ring(std::size_t(ringSize) * w * 4);
    std::vector<int> ringRow(ringSize, -1);
    auto acrossRow = [&](int sy) -> const float* {
        float* dst = &ring[std::size_t(sy % ringSize) * w * 4];
        if (ringRow[sy % ringSize] == sy)
            return dst;
        ringRow[sy % ringSize] = sy;
        // Rows must be tightly packed, as no stride is carried.
        const unsigned char* line = src.data + std::size_t(sy) * src.width * ch;
        std::size_t at = 0;
        for (int x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int i = 0; i < across.count[x]; ++i) {
                const unsigned char* p = line + std::size_t(across.first[x] + i) * ch;
                // An opaque red pixel averaged equally with a transparent one gives alpha 127.5
                // and red 32512.5; dividing later restores red to 255, and alpha rounds to 128.
                const float wa = across.weight[at + i] * (ch == 4 ? p[3] : 255);
                r += wa * p[0];
                g += wa * p[1];
                b += wa * p[2];
                a += wa;
            }
            at += across.count[x];
            dst[x * 4 + 0] = r, dst[x * 4 + 1] = g, dst[x * 4 + 2] = b, dst[x * 4 + 3] = a;
        }
        return dst;
    };
    std::vector<float> acc(std::size_t(w) * 4);
    std::size_t downAt = 0;
    for (int y = 0; y < h; ++y) {
        std::fill(acc.begin(), acc.end(), 0.f);
        for (int j = 0; j < down.count[y]; ++j) {
            const float wy = down.weight[downAt + j];
            const float* row = acrossRow(down.first[y] + j);
            for (std::size_t k = 0; k < acc.size(); ++k)
                acc[k] += wy * row[k];
        }
        downAt += down.count[y];
        unsigned char* o = px + std::size_t(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            const float* q = &acc[std::size_t(x) * 4];
            const float a = q[3];
            // Zero alpha would divide by zero, so such pixels become black. The added 0.5 rounds,
            // because the cast truncates.
            for (int k = 0; k < 3; ++k)
                o[x * 4 + k] = static_cast<unsigned char>(a > 0 ? std::clamp(q[k] / a + 0.5f, 0.f, 255.f) : 0.f);
            o[x * 4 + 3] = static_cast<unsigned char>(std::clamp(a + 0.5f, 0.f, 255.f));
        }
    }
    return out;
}

rgbaImage decodePngShrunk(const unsigned char* data, std::size_t size, int w, int h)
{
    int sw = 0, sh = 0, comp = 0;
    if (!data || size == 0 || size > 0x7fffffff ||
        !stbi_info_from_memory(data, static_cast<int>(size), &sw, &sh, &comp))
        return {};
    // Both sides must shrink, otherwise the picture comes back at its full size: 400x100 asked for
    // at 200x100 stays 400x100. Callers must read the size from the result.
    if (w <= 0 || h <= 0 || w >= sw || h >= sh)
        return decodePng(data, size);
    const int ch = comp == 1 || comp == 3 ? 3 : 4;
    unsigned char* px = stbi_load_from_memory(data, static_cast<int>(size), &sw, &sh, &comp, ch);
    if (!px)
        return {};
    rgbaImage out = resamplePixels(pixelView{px, sw, sh, ch}, w, h);
    // The view only borrows these pixels, so they can go once resampling has returned; the result
    // has its own buffer.
    stbi_image_free(px);
    return out;
}

} // namespace sorvan
