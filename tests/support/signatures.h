// The keys and signed documents that tests/support/make_signatures.sh makes with the real minisign tool
// before the tests run (ctest's "signatures" fixture), and small edits of signature files.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base64.h"
#include "platform/platform.h"
#include "formats/signature.h"

namespace sorvan::test {

// A file of the fixture folder, "" (and a test failure) when it is missing.
inline std::string signedFixture(const std::string& name)
{
    auto r = platform::readWholeFile(std::string(SORVAN_SIGNATURES_DIR) + "/" + name);
    if (!r) {
        ADD_FAILURE() << "missing " << SORVAN_SIGNATURES_DIR << "/" << name
                      << ": run the test through ctest, or tests/support/make_signatures.sh first";
        return {};
    }
    return *r;
}

// A public key of the fixture ("a" or "b"), as the build setting takes it.
inline std::string fixtureKey(const std::string& name)
{
    std::string key = signedFixture(name + ".key");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
        key.pop_back();
    return key;
}

inline documentTrust fixtureTrust(const std::string& name = "a") { return documentTrust(fixtureKey(name)); }

// The four lines of a signature file, without their line ends.
struct signatureLines {
    std::string untrusted, signature, trusted, global;

    static signatureLines of(const std::string& file)
    {
        signatureLines l;
        std::string* parts[] = {&l.untrusted, &l.signature, &l.trusted, &l.global};
        std::size_t pos = 0;
        for (std::string* p : parts) {
            std::size_t end = file.find('\n', pos);
            *p = file.substr(pos, end - pos);
            pos = end == std::string::npos ? file.size() : end + 1;
        }
        return l;
    }
    std::string text() const { return untrusted + "\n" + signature + "\n" + trusted + "\n" + global + "\n"; }
};

// `base64` with the decoded byte at `index` changed by `edit`.
template <class F>
std::string editDecoded(const std::string& base64, std::size_t index, F edit)
{
    std::string raw = minisign::decodeBase64(base64).value_or(std::string());
    if (index < raw.size())
        edit(raw[index]);
    return encodeBase64(raw);
}

inline std::string flipByte(const std::string& base64, std::size_t index)
{
    return editDecoded(base64, index, [](char& c) { c = static_cast<char>(c ^ 0x01); });
}

} // namespace sorvan::test
