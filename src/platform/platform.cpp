// The parts of the platform layer that are the same on every system, built on the rest of it.

#include "platform/platform.h"

#include "base/install_layout.h"

namespace sorvan::platform {

result<std::string> readWholeFile(const std::string& path)
{
    auto f = file::openRead(path);
    if (!f)
        return f.err();
    std::string data;
    char buf[65536];
    for (;;) {
        auto n = f->read(buf, sizeof buf);
        if (!n)
            return error::wrap(path, n.err());
        if (*n == 0)
            break;
        data.append(buf, *n);
    }
    return data;
}

std::string asideExecutablePath(const std::string& executable, int n)
{
    return n == 0 ? executable + installLayout::asideSuffix
                  : executable + "." + std::to_string(n) + installLayout::asideSuffix;
}

} // namespace sorvan::platform
