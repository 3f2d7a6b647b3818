// The index of verified files (see fileindex.h): its text form, its reading (anything doubtful
// throws it away) and its atomic writing.

#include "update/fileindex.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "base/install_layout.h"
#include "platform/native_paths.h"
#include "update/sha256.h"

namespace sorvan {

namespace {

// Keeps the digests of files in a text index, so that a later run can tell from a file's size,
// times and identity whether its digest still holds. Saving stamps the index with the folder's
// clock, smudges entries whose times lie too close to that stamp, and writes the text with a
// digest of itself as the last line. Loading checks that text and then the clock and volume, and
// falls back to an empty index. Whether an entry may stand for its file is decided apart from
// loading, against the stamp that was read.
constexpr std::string_view magic = "sorvan-index ";

template <class T>
bool readNumber(std::string_view s, T& out)
{
    // Leading zeros such as "007" are refused here, while "0" alone passes. Since from_chars must
    // also reach the end, "12x" fails, as does a number too large for T.
    if (s.empty() || (s.size() > 1 && s[0] == '0') || s[0] == '+')
        return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

bool isDigest(std::string_view s)
{
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Splits off the text up to the next blank; false when there is none.
bool nextField(std::string_view& line, std::string_view& field)
{
    // On false neither argument has changed, so the last field of a line simply stays in `line`.
    // That is how a path with blanks survives: after the digest of an entry, "my file.txt" is left
    // whole.
    const std::size_t at = line.find(' ');
    if (at == std::string_view::npos)
        return false;
    field = line.substr(0, at);
    line.remove_prefix(at + 1);
    return true;
}

// A path ends its line in the index, so one holding a line break would split its entry in two.
bool keepablePath(std::string_view path)
{
    return !path.empty() && path.find_first_of("\r\n") == std::string_view::npos;
}

} // namespace

std::string verifiedIndexPath(const std::string& folder)
{
    return joinPath(joinPath(folder, installLayout::stateFolder), installLayout::verifiedIndex);
}

std::string formatVerifiedIndex(const verifiedIndex& index)
{
    // Sorted, so that the same entries always make the same bytes.
    std::vector<const std::pair<const std::string, indexEntry>*> kept;
    kept.reserve(index.entries.size());
    // Entries the reader would refuse are left out one by one; written, a single one would make it
    // drop the whole index. The header counts `kept`, not the map, so the reader's count agrees.
    for (const auto& item : index.entries)
        if (keepablePath(item.first) && isDigest(item.second.sha256))
            kept.push_back(&item);
    std::sort(kept.begin(), kept.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::string text = std::string(magic) + std::to_string(indexFormatVersion) + "\n";
    text.reserve(kept.size() * 160);
    text += "written " + std::to_string(index.writtenAt) + " volume " + std::to_string(index.volume) + " granularity " +
            std::to_string(index.granularity) + " entries " + std::to_string(kept.size()) + "\n";
    for (const auto* item : kept) {
        const auto& [path, entry] = *item;
        const auto& k = entry.key;
        // The order must match the reader's, with the path last because it alone may hold blanks.
        text += std::to_string(k.size) + " " + std::to_string(k.modified) + " " + std::to_string(k.changed) + " " +
                std::to_string(k.volume) + " " + std::to_string(k.idHigh) + " " + std::to_string(k.idLow) +
                (entry.smudged ? " r " : " c ") + entry.sha256 + " " + path + "\n";
    }
    // The digest is taken before the line is appended, so it covers everything up to and including
    // the preceding newline.
    text += "end " + sha256Hex(text) + "\n";
    return text;
}

std::optional<verifiedIndex> parseVerifiedIndex(std::string_view text)
{
    // The end line first: it covers every byte before it, so a truncated or altered index stops here.
    if (text.size() < 69 || text.back() != '\n')
        return std::nullopt;
    // The length check above keeps this from wrapping. Exactly 69 bytes leave an empty body, which
    // fails for want of a version line.
    const std::size_t endAt = text.size() - 69; // "end " + 64 + "\n"
    const std::string_view endLine = text.substr(endAt);
    if (endLine.substr(0, 4) != "end " || (endAt > 0 && text[endAt - 1] != '\n'))
        return std::nullopt;
    const std::string_view body = text.substr(0, endAt);
    if (sha256Hex(body) != endLine.substr(4, 64))
        return std::nullopt;

    std::string_view rest = body;
    auto nextLine = [&rest](std::string_view& line) {
        const std::size_t at = rest.find('\n');
        if (at == std::string_view::npos)
            return false;
        line = rest.substr(0, at);
        rest.remove_prefix(at + 1);
        return true;
    };
    std::string_view line, field;
    int version = 0;
    if (!nextLine(line) || line.substr(0, magic.size()) != magic || !readNumber(line.substr(magic.size()), version) ||
        version != indexFormatVersion)
        return std::nullopt;

    verifiedIndex index;
    std::size_t count = 0;
    if (!nextLine(line))
        return std::nullopt;
    std::string_view a, b, c, d, e, f, g;
    // Seven fields are split off, from "written" to "entries"; what remains in `line` is the
    // count.
    if (!nextField(line, a) || a != "written" || !nextField(line, b) || !readNumber(b, index.writtenAt) ||
        !nextField(line, c) || c != "volume" || !nextField(line, d) || !readNumber(d, index.volume) ||
        !nextField(line, e) || e != "granularity" || !nextField(line, f) || !readNumber(f, index.granularity) ||
        !nextField(line, g) || g != "entries" || !readNumber(line, count) || index.granularity < 0)
        return std::nullopt;

    // Reserved for what the header announces, within what the text can hold (a line is over 80 bytes).
    index.entries.reserve(std::min(count, body.size() / 80));
    while (!rest.empty()) {
        if (!nextLine(line))
            return std::nullopt;
        indexEntry entry;
        auto& k = entry.key;
        std::string_view flag, digest;
        if (!nextField(line, field) || !readNumber(field, k.size) || !nextField(line, field) ||
            !readNumber(field, k.modified) || !nextField(line, field) || !readNumber(field, k.changed) ||
            !nextField(line, field) || !readNumber(field, k.volume) || !nextField(line, field) ||
            !readNumber(field, k.idHigh) || !nextField(line, field) || !readNumber(field, k.idLow) ||
            !nextField(line, flag) || (flag != "c" && flag != "r") || !nextField(line, digest) || !isDigest(digest) ||
            !keepablePath(line))
            return std::nullopt;
        entry.smudged = flag == "r";
        entry.sha256 = std::string(digest);
        // A path listed twice voids the index, as neither digest could be preferred.
        if (!index.entries.emplace(std::string(line), std::move(entry)).second)
            return std::nullopt;
    }
    if (index.entries.size() != count)
        return std::nullopt;
    return index;
}

verifiedIndex loadVerifiedIndex(const std::string& folder, const platform::folderClock& clock)
{
    auto text = platform::readWholeFile(verifiedIndexPath(folder));
    if (!text)
        return {};
    auto index = parseVerifiedIndex(*text);
    // Another volume: its identities and times say nothing here. A clock that reads earlier than the
    // index's write time cannot tell what was written after it.
    if (!index || index->volume != clock.volume || clock.now < index->writtenAt)
        return {};
    return std::move(*index);
}

bool indexVouches(const verifiedIndex& index, const indexEntry& entry, const platform::statKey& now,
                  std::int64_t granularity)
{
    // The wider of the two granularities counts: the caller's or the one stored at writing.
    const std::int64_t window = std::max(granularity, index.granularity);
    return !entry.smudged && entry.key == now && !isRacy(entry.key, index.writtenAt, window);
}

std::int64_t timeStampStep(std::int64_t time)
{
    // Coarsest first, since a multiple of 2000000000 divides by the smaller steps too. So
    // 3000000000 gives 1000000000, 1230000000 gives 10000000, and 1234567890 gives 0.
    for (const std::int64_t step : {2000000000LL, 1000000000LL, 100000000LL, 10000000LL})
        if (time % step == 0)
            return step;
    return 0;
}

bool isRacy(const platform::statKey& key, std::int64_t hashedAt, std::int64_t granularity)
{
    // A file rewritten within the step of its time keeps that time.
    auto racy = [&](std::int64_t time) { return time >= hashedAt - std::max(granularity, timeStampStep(time)); };
    // With `hashedAt` 10000000000 and granularity 100, a time of 9000000000 has step 1000000000
    // and is just racy; 8999999999 has step 0 and is not. Times after `hashedAt` are racy as well.
    return racy(key.modified) || racy(key.changed);
}

status saveVerifiedIndex(const std::string& folder, verifiedIndex index)
{
    const std::string path = verifiedIndexPath(folder);
    if (auto st = platform::makeDirs(parentPath(path)))
        return st;
    auto clock = platform::folderClockOf(folder);
    if (!clock)
        return clock.err();
    // Set before the loop, which measures each entry against this stamp.
    index.writtenAt = clock->now;
    index.volume = clock->volume;
    index.granularity = clock->granularity;
    // The flag is only ever set here, never cleared: saved again with a later stamp, the same
    // entry would no longer look racy, though its digest is as doubtful as before.
    for (auto& [name, entry] : index.entries)
        if (isRacy(entry.key, index.writtenAt, index.granularity))
            entry.smudged = true;
    return platform::writeFileAtomically(path, formatVerifiedIndex(index));
}

} // namespace sorvan
