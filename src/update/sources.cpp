// Where a pass fetches from: the manifest's fetch, and the escaped address of each listed file.

#include "update/sources.h"

#include <cstring>

#include "formats/json.h"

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
                                    const documentTrust& trust, httpSession* session, const signedDocumentCheck& check)
{
    patchManifest manifest;
    int answered = 0;
    auto onStatus = [&](int code) {
        answered = code;
        return code == 200; // the body of any other answer is not read
    };
    if (auto err = fetchDocument(withoutTrailingSlashes(patchAddress) + "/manifest.json", limit, trust,
                                 json::manifestSchema, &manifest, json::manifestLimits, onStatus, session, check))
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

} // namespace sorvan
