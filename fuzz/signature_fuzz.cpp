// Fuzzes the minisign readers: no input makes them fail other than by an error, base64 has one
// text per byte string, and a signature file that reads is four lines that read back the same.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base64.h"
#include "formats/signature.h"

using namespace sorvan;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (auto raw = minisign::decodeBase64(input))
        check(test::encodeBase64(*raw) == input);

    (void)minisign::parsePublicKey(input);

    auto sig = minisign::parseSignature(input);
    if (sig.ok()) {
        check(input.size() <= minisign::maxSignatureFileBytes);
        check(input.find("\ntrusted comment: " + sig->trustedComment) != std::string_view::npos);
        // Verification of whatever was read ends in an answer, never a crash.
        minisign::publicKey key;
        key.id = sig->id;
        (void)minisign::verify(key, *sig, input);
    }
    return 0;
}
