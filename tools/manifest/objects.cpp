// Publishing a patch folder's files as objects, and retiring the objects no manifest names.

#include "manifest/objects.h"

#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "platform/platform.h"

namespace sorvan {

namespace {

namespace fs = std::filesystem;

// Seven letters with no slash, so it can't pass for a two-digit folder or an object when the
// objects folder is walked.
constexpr std::string_view ledgerName = "unnamed";

// Going through char8_t makes the path read the bytes as UTF-8; a plain std::string would be read
// in the platform's narrow encoding, which on Windows need not be UTF-8.
fs::path fromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string toUtf8(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Exact length and lower-case digits only: an upper-case digest does not pass, here or in any
// caller.
bool isHex(std::string_view s, std::size_t n)
{
    return s.size() == n && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "<digest> <unix seconds>" per line; a damaged line is dropped (its object then counts as
// unnamed from now on, which only keeps it longer).
std::map<std::string, std::int64_t> readLedger(const fs::path& path)
{
    // A ledger that can't be read gives an empty map, so every unnamed object starts its waiting
    // time again.
    std::map<std::string, std::int64_t> out;
    auto text = platform::readWholeFile(toUtf8(path));
    if (!text)
        return out;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t end = text->find('\n', at);
        if (end == std::string::npos)
            end = text->size();
        const std::string line = text->substr(at, end - at);
        at = end + 1;
        const auto blank = line.find(' ');
        // The first blank must be at index 64, which also guarantees at least 65 characters, so
        // both the substr above the digest and substr(65) below stay in range.
        if (blank != 64 || !isHex(std::string_view(line).substr(0, 64), 64))
            continue;
        const std::string since = line.substr(65);
        // At most 12 digits and nothing else: such a number always fits 64 bits, so std::stoll
        // can't throw.
        if (since.empty() || since.size() > 12 || since.find_first_not_of("0123456789") != std::string::npos)
            continue;
        out[line.substr(0, 64)] = std::stoll(since);
    }
    return out;
}

// The object of `e`: a hard link to its file, else a copy, under a temporary name and renamed.
status writeObject(const fs::path& file, const fs::path& object, bool& linked)
{
    std::error_code ec;
    fs::create_directories(object.parent_path(), ec);
    if (ec)
        return error("cannot make " + toUtf8(object.parent_path()) + ": " + ec.message(), errorKind::fileSystem);
    const fs::path temporary = object.string() + ".tmp";
    // A temporary left by an interrupted run would make create_hard_link fail, since it does not
    // replace an existing name.
    fs::remove(temporary, ec);
    fs::create_hard_link(file, temporary, ec);
    linked = !ec;
    if (ec) {
        ec.clear();
        fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return error("cannot copy " + toUtf8(file) + " to " + toUtf8(temporary) + ": " + ec.message(),
                         errorKind::fileSystem);
    }
    if (auto st = platform::renameReplace(toUtf8(temporary), toUtf8(object))) {
        fs::remove(temporary, ec);
        return st;
    }
    return {};
}

} // namespace

bool isObjectPath(std::string_view rel, bool isFolder)
{
    if (isFolder)
        return isHex(rel, 2);
    // The ledger's temporary name must be tested before ".tmp" is cut off below.
    if (rel == ledgerName || rel == std::string(ledgerName) + ".tmp")
        return true;
    if (rel.ends_with(".tmp"))
        rel.remove_suffix(4);
    // 67 is 2 + 1 + 64: "ab/ab12..." passes, "cd/ab12..." does not, because the folder must repeat
    // the digest's first two digits. The size test comes first and keeps the index and substr
    // calls in range.
    return rel.size() == 67 && isHex(rel.substr(0, 2), 2) && rel[2] == '/' && isHex(rel.substr(3), 64) &&
           rel.substr(3, 2) == rel.substr(0, 2);
}

result<objectsReport> publishObjects(const std::string& folder, const std::vector<manifestEntry>& entries,
                                     std::chrono::seconds keep, std::chrono::system_clock::time_point now)
{
    objectsReport report;
    const fs::path root = fromUtf8(folder);
    const fs::path objects = root / objectsFolder;
    auto objectOf = [&](const std::string& sha) { return objects / sha.substr(0, 2) / sha; };

    // Which listed file each file identity is: an object that is one of them under another digest
    // was overwritten in place through its link and no longer holds its name's bytes.
    std::map<std::string, const manifestEntry*> named;
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>, std::string> digestOfFile;
    for (const auto& e : entries) {
        // emplace keeps the first entry of a digest, so files with equal content share one object,
        // made from the first of them.
        named.emplace(e.sha256, &e);
        if (auto key = platform::fileStatKey(toUtf8(root / fromUtf8(e.path))))
            digestOfFile[{key->volume, key->idHigh, key->idLow}] = e.sha256;
    }

    const std::int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const fs::path ledgerPath = objects / std::string(ledgerName);
    const std::map<std::string, std::int64_t> ledger = readLedger(ledgerPath);
    std::map<std::string, std::int64_t> nextLedger;
    std::set<std::string> present;
    std::error_code ec;
    // Before the first publication there is no objects folder; the constructor then sets `ec` and
    // the loop is skipped.
    for (fs::directory_iterator shelf(objects, ec); !ec && shelf != fs::directory_iterator(); shelf.increment(ec)) {
        if (!shelf->is_directory() || !isHex(toUtf8(shelf->path().filename()), 2))
            continue;
        std::error_code inner;
        for (fs::directory_iterator it(shelf->path(), inner); !inner && it != fs::directory_iterator();
             it.increment(inner)) {
            const std::string name = toUtf8(it->path().filename());
            if (!isHex(name, 64) || !it->is_regular_file())
                continue;
            auto key = platform::fileStatKey(toUtf8(it->path()));
            auto same = key ? digestOfFile.find({key->volume, key->idHigh, key->idLow}) : digestOfFile.end();
            auto listed = named.find(name);
            // Say object aa.. is a hard link to a.bin, and a.bin was rewritten in place and now
            // hashes to bb..: both have one identity, which maps to bb.., so the object is
            // spoiled. Had a.bin been replaced by a new file, the identities would differ and the
            // object would stay good. A spoiled object never enters `present`, so if its digest is
            // still listed it is written afresh below.
            const bool spoiled = (same != digestOfFile.end() && same->second != name) ||
                                 (listed != named.end() && key && key->size != listed->second->size);
            if (spoiled) {
                if (auto st = platform::removeEntry(toUtf8(it->path())))
                    return error::wrap("objects", std::move(*st));
                ++report.removed;
                continue;
            }
            // A listed object is not carried into `nextLedger`, so if it drops out of the manifest
            // later its waiting time starts from zero.
            if (listed != named.end()) {
                present.insert(name);
                continue;
            }
            auto since = ledger.find(name);
            const std::int64_t from = since != ledger.end() ? since->second : nowSeconds;
            // With `keep` at 604800 seconds and `from` at 1000000, the object goes at 1604800 and
            // not a second earlier. An object new to the ledger has waited 0 seconds, so it is
            // removed at once only if `keep` is zero or less.
            if (nowSeconds - from >= keep.count()) {
                if (auto st = platform::removeEntry(toUtf8(it->path())))
                    return error::wrap("objects", std::move(*st));
                ++report.removed;
            } else {
                // The first time is carried over, not the current one; otherwise each run would
                // renew the wait and the object would never expire.
                nextLedger[name] = from;
                ++report.unnamed;
            }
        }
        fs::remove(shelf->path(), inner); // only when it is empty now
    }

    for (const auto& [sha, e] : named) {
        // Digests that are not 64 lower-case hex digits get no object, so objectOf only builds
        // paths of the form isObjectPath accepts.
        if (present.count(sha) || !isHex(sha, 64))
            continue;
        bool linked = false;
        if (auto st = writeObject(root / fromUtf8(e->path), objectOf(sha), linked))
            return *st;
        ++report.added;
        // Adds 1 for a hard link and 0 for a copy.
        report.linked += linked;
    }

    std::string text;
    // Built only from objects met in the walk above, so lines for objects that have since vanished
    // or been listed again drop out.
    for (const auto& [sha, since] : nextLedger)
        text += sha + " " + std::to_string(since) + "\n";
    // The ledger changes last: an earlier error return leaves the old one, with its times, for the
    // next run. With nothing waiting the file is removed, which readLedger takes as empty.
    if (text.empty()) {
        fs::remove(ledgerPath, ec);
    } else if (auto st = platform::writeFileAtomically(toUtf8(ledgerPath), text)) {
        return *st;
    }
    return report;
}

} // namespace sorvan
