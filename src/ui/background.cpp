// The picture widget: decoding starts on a thread of its own when the picture is made, so that
// it overlaps the window's creation; the UI thread takes the pixels when it first needs them.

#include "ui/background.h"

#include <algorithm>
#include <cmath>

namespace sorvan {

picture::picture(const embeddedResource& png, ImVec2 pixelSize)
{
    const unsigned char* data = png.data;
    const std::size_t size = png.size;
    decoded_ = std::async(std::launch::async, [data, size, pixelSize] {
        // Shrunk once here rather than minified by the texture sampler on every frame.
        return decodePngShrunk(data, size, int(std::lround(pixelSize.x)), int(std::lround(pixelSize.y)));
    });
}

const rgbaImage* picture::pixels()
{
    if (decoded_.valid())
        image_ = decoded_.get();
    return image_ && image_->width > 0 ? &*image_ : nullptr;
}

void picture::draw(ImDrawList* dl, const view& v) const
{
    if (!visible_ || !hasTexture())
        return;
    const float w = std::max(w_, minSize_.x), h = std::max(h_, minSize_.y);
    dl->AddImage(texture_, v.px(x_, y_), v.px(x_ + w, y_ + h));
}

} // namespace sorvan
