// The picture widget: an embedded PNG decoded in the background and drawn stretched to its area.
#pragma once

#include <future>
#include <optional>

#include <imgui.h>

#include "ui/image.h"
#include "ui/resources.h"
#include "ui/widgets.h"

namespace sorvan {

// A picture from an embedded PNG, decoded in the background from the moment it is made and
// stretched to its area when drawn.
class picture : public widgetBase {
public:
    picture() = default;
    // `pixelSize`: the size at which it will be shown (resampled to it while decoding).
    picture(const embeddedResource& png, ImVec2 pixelSize);

    ImVec2 MinSize() const { return minSize_; }
    void SetMinSize(ImVec2 s) { minSize_ = s; }

    // UI thread: waits for the decoding, when still running, and hands the pixels over.
    const rgbaImage* pixels();
    // Drops the pixels once they are on the graphics side.
    void releasePixels() { image_.reset(); }
    void setTexture(ImTextureID id) { texture_ = id; }
    ImTextureID texture() const { return texture_; }
    bool hasTexture() const { return texture_ != ImTextureID(); }

    void draw(ImDrawList* dl, const view& v) const;

private:
    std::future<rgbaImage> decoded_;
    std::optional<rgbaImage> image_;
    ImTextureID texture_{};
    ImVec2 minSize_{0, 0};
};

} // namespace sorvan
