// The parts of the platform layer that are the same on every system, built on the rest of it.

#include "platform/platform.h"

#include "base/install_layout.h"
#include "platform/native_paths.h"

namespace sorvan::platform {

// Builds whole-file reads, durable writes and a containment check from the platform's file
// handles, renames and path lookups. A `status` tests true when it holds an error, a `result` when
// it holds a value, so the checks here read opposite ways. Both writing paths keep the first error
// met, and tell one process-wide watcher only after every step has succeeded.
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

namespace {
std::function<void(std::string_view, const std::string&)>& diskOrderWatcher()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static std::function<void(std::string_view, const std::string&)> watcher;
    return watcher;
}
} // namespace

void watchDiskOrder(std::function<void(std::string_view what, const std::string& path)> watcher)
{
    diskOrderWatcher() = std::move(watcher);
}

status flushFile(const std::string& path)
{
    auto f = file::openExisting(path);
    if (!f)
        return f.err();
    status st = f->flush();
    // The close runs whatever the flush gave; its error counts only when the flush had none.
    if (status closed = f->close(); !st)
        st = std::move(closed);
    if (st)
        return error::wrap(path, std::move(*st));
    if (diskOrderWatcher())
        diskOrderWatcher()("flushed", path);
    return {};
}

status writeFileAtomically(const std::string& path, std::string_view data)
{
    const std::string temporary = path + installLayout::temporarySuffix;
    auto out = file::createFresh(temporary);
    if (!out)
        return out.err();
    status st = out->writeAll(data.data(), data.size());
    if (!st)
        st = out->flush();
    // Closed before the rename, so that an error reported only by the close still keeps the old
    // content in place.
    if (status closed = out->close(); !st)
        st = std::move(closed);
    if (st)
        st = error::wrap(temporary, std::move(*st)); // the file's own calls do not name it
    else
        st = renameReplace(temporary, path);
    // The removal's own result is dropped: the caller gets the error that stopped the write.
    if (st)
        (void)removeEntry(temporary);
    else if (diskOrderWatcher())
        diskOrderWatcher()("written", path);
    return st;
}

bool leadsOutside(const std::string& path, const std::string& folder)
{
    if (!entryExists(path))
        return false;
    auto real = resolvedPath(path);
    auto base = resolvedPath(folder);
    if (!real || !base)
        return true;
    const std::string key = sameFileKey(*real, nativeFlavour());
    std::string below = sameFileKey(*base, nativeFlavour());
    // The closing separator makes the prefix end at a whole name: without it "/games/app2/x" would
    // pass as lying below "/games/app".
    if (below.empty() || below.back() != nativeSeparator())
        below += nativeSeparator();
    return key.compare(0, below.size(), below) != 0;
}

std::string asideExecutablePath(const std::string& executable, int n)
{
    return n == 0 ? executable + installLayout::asideSuffix
                  : executable + "." + std::to_string(n) + installLayout::asideSuffix;
}

} // namespace sorvan::platform
