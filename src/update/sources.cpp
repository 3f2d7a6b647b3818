// Where a pass fetches from: the manifest's fetch, and the escaped address of each listed file.

#include "update/sources.h"

#include <cstring>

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
    if (answered != 200)
        return error("manifest " + std::to_string(answered), errorKind::httpStatus);
    return manifest;
}

std::string patchURL(const std::string& base, const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = withoutTrailingSlashes(base) + "/";
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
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
    return withoutTrailingSlashes(base) + "/" + folder + "/" + sha256.substr(0, 2) + "/" + sha256;
}

std::string pastCachesAddress(const std::string& url, const std::string& sha256)
{
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "sha256=" + sha256;
}

bool fileSource::byDigest(const patchFile& f) const
{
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

std::string fileSource::recordKey(const patchFile& f) const { return byDigest(f) ? "object " + f.Sha256 : ""; }

} // namespace sorvan
