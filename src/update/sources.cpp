// Where a pass fetches from: the manifest's fetch, and the escaped address of each listed file.

#include "update/sources.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include "formats/json.h"
#include "update/blockmap.h"

namespace sorvan {

namespace {

std::string withoutTrailingSlashes(std::string s)
{
    while (!s.empty() && s.back() == '/')
        s.pop_back();
    return s;
}

// The bytes that a path segment keeps as they are; every other byte is percent-escaped.
bool keptInSegment(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the terminating zero of its string, so a zero byte needs the second test
    // to end up escaped.
    return std::strchr("-._~$&+:=@", c) != nullptr && c != '\0';
}

} // namespace

result<patchManifest> fetchManifest(const std::string& patchAddress, std::chrono::milliseconds limit,
                                    const documentTrust& trust, httpSession* session, const signedDocumentCheck& check,
                                    keptDocument* kept)
{
    patchManifest manifest;
    int answered = 0;
    auto onStatus = [&](int code) {
        answered = code;
        return code == 200; // the body of any other answer is not read
    };
    if (auto err = fetchDocument(withoutTrailingSlashes(patchAddress) + "/manifest.json", limit, trust,
                                 json::manifestSchema, &manifest, json::manifestLimits, onStatus, session, check, kept))
        return *err;
    // The code goes into the error text, as in "manifest 404"; without this test a declined answer
    // would pass for a manifest.
    if (answered != 200)
        return error("manifest " + std::to_string(answered), errorKind::httpStatus);
    return manifest;
}

std::string patchURL(const std::string& base, const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = withoutTrailingSlashes(base) + "/";
    for (char ch : path) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside the hex
        // table below.
        auto c = static_cast<unsigned char>(ch);
        // Slashes stay, as they divide the path into segments. A percent sign is not kept, so the
        // path is taken as unescaped text: "a b%.txt" gives "a%20b%25.txt".
        if (c == '/' || keptInSegment(c)) {
            url += ch;
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool isObjectsFolder(std::string_view name)
{
    return !name.empty() && name.size() <= 64 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
               std::string_view::npos;
}

std::string objectURL(const std::string& base, const std::string& folder, const std::string& sha256)
{
    // The digest's first two characters form a folder level: "ab12..." lies at
    // base/folder/ab/ab12...
    return withoutTrailingSlashes(base) + "/" + folder + "/" + sha256.substr(0, 2) + "/" + sha256;
}

std::string pastCachesAddress(const std::string& url, const std::string& sha256)
{
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "sha256=" + sha256;
}

bool isMirrorAddress(std::string_view url)
{
    const bool http = url.starts_with("http://"), https = url.starts_with("https://");
    if (!http && !https)
        return false;
    const std::string_view rest = url.substr(http ? 7 : 8);
    if (rest.empty() || rest.front() == '/')
        return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\' || c >= 0x80)
            return false;
    return true;
}

std::vector<fileSource> passSources(const patchManifest& manifest, const std::string& patchAddress, std::uint64_t seed)
{
    std::vector<fileSource> out;
    // Without an objects folder, no mirror joins and the patch address is the only source.
    if (!manifest.Objects.empty())
        for (const auto& m : manifest.Mirrors)
            if (isMirrorAddress(m.Url))
                out.push_back({withoutTrailingSlashes(m.Url), manifest.Objects});
    // The standard shuffle's steps are the library's own; this one is the same on every system.
    std::mt19937_64 draw(seed);
    // Each step swaps the last open place with one drawn from 0 to i - 1, so the same seed and
    // mirrors give the same order.
    for (std::size_t i = out.size(); i > 1; --i)
        std::swap(out[i - 1], out[draw() % i]);
    // Added after the shuffle so that it is always last; firstSources counts on that place when it
    // leaves the last source out of the mirrors.
    out.push_back({withoutTrailingSlashes(patchAddress), manifest.Objects});
    return out;
}

std::vector<std::size_t> firstSources(const std::vector<std::int64_t>& sizes, std::size_t sources)
{
    const std::size_t mirrors = sources > 0 ? sources - 1 : 0;
    std::vector<std::size_t> out(sizes.size(), mirrors);
    if (mirrors == 0)
        return out;
    std::vector<std::size_t> bySize(sizes.size());
    std::iota(bySize.begin(), bySize.end(), std::size_t{0});
    // Largest files go first, and equal sizes keep their listed order, so the outcome depends on
    // the input alone.
    std::stable_sort(bySize.begin(), bySize.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::vector<std::int64_t> load(mirrors, 0);
    for (std::size_t i : bySize) {
        const std::size_t least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        out[i] = least;
        // A size of zero or below counts as 1, so that such files spread out too. Sizes 50, 30,
        // 30, -1 over two mirrors go to 0, 1, 1, 0, leaving loads of 51 and 60.
        load[least] += std::max<std::int64_t>(sizes[i], 1);
    }
    return out;
}

bool fileSource::byDigest(const patchFile& f) const
{
    // A digest in upper case or of another length does not qualify, and fileURL then falls back to
    // the file's path.
    return !objects.empty() && f.Sha256.size() == 64 &&
           f.Sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string fileSource::fileURL(const patchFile& f) const
{
    return byDigest(f) ? objectURL(base, objects, f.Sha256) : patchURL(base, f.Path);
}

std::string fileSource::mapURL(const patchFile& f) const
{
    return patchURL(base, std::string(blockMapsFolder) + "/" + f.Sha256);
}

// The key holds the digest and no address, so it is the same for each source that serves the file
// by digest; a file addressed by path gets an empty key.
std::string fileSource::recordKey(const patchFile& f) const { return byDigest(f) ? "object " + f.Sha256 : ""; }

} // namespace sorvan
