// Detached minisign signatures: the key and signature file formats, read strictly (a file that
// minisign would not write is refused rather than guessed at), and their verification.

#include "formats/signature.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace sorvan {

namespace minisign {

// The id is stored lowest byte first, so the loop runs from the last byte to the first: the bytes
// 01 02 03 04 05 06 07 08 give "0807060504030201". Leading zeros stay, so the text is 16 digits
// long for every id.
std::string keyIdText(const keyId& id)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The test compares before it decrements, so the body sees size - 1 down to 0 and the unsigned
    // index is not used after it wraps.
    for (std::size_t i = id.size(); i-- > 0;) {
        out += digits[id[i] >> 4];
        out += digits[id[i] & 15];
    }
    return out;
}

namespace {

constexpr std::string_view untrustedPrefix = "untrusted comment: ";
constexpr std::string_view trustedPrefix = "trusted comment: ";
constexpr std::string_view legacyAlgorithm = "Ed";
constexpr std::string_view prehashedAlgorithm = "ED";

// Decoded sizes: the key is "Ed", id and key; the signature line algorithm, id and signature.
constexpr std::size_t keyBytes = 2 + 8 + 32;
// These 74 bytes make 100 base64 characters, the last one "="; the 64 bytes of the global
// signature make 88, the last two "==".
constexpr std::size_t signatureLineBytes = 2 + 8 + 64;
constexpr std::size_t globalSignatureBytes = 64;

// Gives the 6-bit value of one character, or -1 outside the alphabet. "=" also gives -1, so
// decodeBase64 has to handle padding before it calls this.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Copies exactly N bytes and does not look at the length of `from`. The caller must have checked
// the size first, as both parsers do on the whole decoded text before cutting it into fields.
template <std::size_t N>
void copyBytes(std::array<std::uint8_t, N>& to, std::string_view from)
{
    std::memcpy(to.data(), from.data(), N);
}

// The outcome is kept for the life of the process: after a failed start, later calls report
// failure without trying again.
bool sodiumReady()
{
    // sodium_init is safe to call from several threads; the first call picks the CPU's code.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

} // namespace

// Turns each group of four characters into 24 bits and then into up to three bytes. Empty text is
// valid and gives an empty string, not nullopt, so callers must still check the decoded size.
std::optional<std::string> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Only the last one or two characters of the text may be padding.
                if (!last || k < 2)
                    return std::nullopt;
                v[k] = 0;
                ++padding;
                continue;
            }
            // A character after padding has begun, as in "QQ=A", is refused here.
            if (padding > 0)
                return std::nullopt;
            v[k] = base64Value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        // Bits that the padding leaves unused must be zero: one text per byte string.
        if ((padding == 1 && (v[2] & 0x3) != 0) || (padding == 2 && (v[1] & 0xf) != 0))
            return std::nullopt;
        // For "TWE=" the values are 19, 22, 4 and 0, so n is 0x4D6100; with one padding character
        // only 0x4D and 0x61 are written, giving "Ma". "TWF=" would give the same two bytes, but
        // its third value, 5, has a low bit set and was refused above.
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) | (std::uint32_t(v[2]) << 6) |
                                std::uint32_t(v[3]);
        out += static_cast<char>(n >> 16);
        if (padding < 2)
            out += static_cast<char>((n >> 8) & 0xff);
        if (padding < 1)
            out += static_cast<char>(n & 0xff);
    }
    return out;
}

result<publicKey> parsePublicKey(std::string_view text)
{
    auto raw = decodeBase64(text);
    if (!raw)
        return error("public key: not base64");
    // The exact size is settled before any field is cut out; the substr and copyBytes calls below
    // rely on it.
    if (raw->size() != keyBytes)
        return error("public key: " + std::to_string(raw->size()) + " bytes, not " + std::to_string(keyBytes));
    std::string_view data = *raw;
    if (data.substr(0, 2) != legacyAlgorithm)
        return error("public key: not an Ed25519 key");
    publicKey key;
    copyBytes(key.id, data.substr(2, 8));
    copyBytes(key.key, data.substr(10, 32));
    return key;
}

result<signature> parseSignature(std::string_view text)
{
    // Gives every refusal in this parser the same prefix and the badSignature kind.
    auto bad = [](const std::string& why) { return error("signature file: " + why, errorKind::badSignature); };
    if (text.size() > maxSignatureFileBytes)
        return bad("larger than " + std::to_string(maxSignatureFileBytes) + " bytes");

    std::string_view lines[4];
    std::size_t pos = 0;
    for (int n = 0; n < 4; ++n) {
        // Each line must end in LF, the fourth too, so a file cut off before its last line end is
        // refused.
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            return bad("not four lines");
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // One CR was removed as part of the line end. Any other, such as the first in "\r\r\n",
        // would otherwise stay unseen in a comment line.
        if (line.find('\r') != std::string_view::npos)
            return bad("a carriage return inside line " + std::to_string(n + 1));
        lines[n] = line;
        pos = end + 1;
    }
    if (pos != text.size())
        return bad("text after the fourth line");

    // substr shortens itself to what the line holds, so a line shorter than the prefix compares
    // unequal and does not throw.
    if (lines[0].substr(0, untrustedPrefix.size()) != untrustedPrefix)
        return bad("line 1 is not an untrusted comment");
    if (lines[2].substr(0, trustedPrefix.size()) != trustedPrefix)
        return bad("line 3 is not a trusted comment");

    auto line2 = decodeBase64(lines[1]);
    if (!line2)
        return bad("line 2 is not base64");
    if (line2->size() != signatureLineBytes)
        return bad("line 2 holds " + std::to_string(line2->size()) + " bytes, not " +
                   std::to_string(signatureLineBytes));
    auto line4 = decodeBase64(lines[3]);
    if (!line4)
        return bad("line 4 is not base64");
    if (line4->size() != globalSignatureBytes)
        return bad("line 4 holds " + std::to_string(line4->size()) + " bytes, not " +
                   std::to_string(globalSignatureBytes));

    std::string_view data = *line2;
    signature sig;
    const std::string_view algorithm = data.substr(0, 2);
    // The algorithm bytes are signed by nothing: were "Ed" taken, a prehashed signature would
    // pass as a legacy one over the 64-byte hash of its document. minisign writes "ED" only.
    if (algorithm == legacyAlgorithm)
        return bad("legacy signature (\"Ed\") not accepted, sign with a current minisign");
    if (algorithm != prehashedAlgorithm)
        return bad("unknown algorithm");
    sig.prehashed = true;
    copyBytes(sig.id, data.substr(2, 8));
    copyBytes(sig.documentSignature, data.substr(10, 64));
    // Copied, because `lines` only views the caller's text. The bytes must stay exactly as they
    // are: verify feeds them to the global signature check.
    sig.trustedComment = std::string(lines[2].substr(trustedPrefix.size()));
    copyBytes(sig.globalSignature, *line4);
    return sig;
}

// Two signatures must hold under the same key: the first covers the document, the second covers
// the first together with the trusted comment. Only after both may the comment's fields be relied
// on.
status verify(const publicKey& key, const signature& sig, std::string_view document)
{
    if (!sodiumReady())
        return error("signature: libsodium did not start");
    // Comparing ids gives a clearer error for a wrong key. It proves nothing by itself, as the
    // checks below use the key bytes and not the id.
    if (sig.id != key.id)
        return error("signature: made with another key", errorKind::badSignature);

    // Declared outside the branch because `message` may point into it until the signature check is
    // done.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    const unsigned char* message = bytes(document);
    unsigned long long messageSize = document.size();
    if (sig.prehashed) {
        // The null key of length 0 asks for the plain, unkeyed hash.
        crypto_generichash(hash.data(), hash.size(), message, messageSize, nullptr, 0);
        message = hash.data();
        messageSize = hash.size();
    }
    if (crypto_sign_verify_detached(sig.documentSignature.data(), message, messageSize, key.key.data()) != 0)
        return error("signature: does not match the document", errorKind::badSignature);

    // Built with an explicit length, since raw signature bytes may include zeros. The comment
    // follows directly, with no prefix, separator or line end.
    std::string global(reinterpret_cast<const char*>(sig.documentSignature.data()), sig.documentSignature.size());
    global += sig.trustedComment;
    if (crypto_sign_verify_detached(sig.globalSignature.data(), bytes(global), global.size(), key.key.data()) != 0)
        return error("signature: does not match its trusted comment", errorKind::badSignature);
    return {};
}

// Takes the first usable field of each kind and ignores the others.
// "timestamp:1700000000\tfile:server.json\thashed" gives 1700000000 and "server.json"; an empty
// comment gives no facts.
trustedFacts readTrustedComment(std::string_view comment)
{
    constexpr std::string_view timestampPrefix = "timestamp:";
    constexpr std::string_view filePrefix = "file:";
    trustedFacts facts;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t tab = comment.find('\t', pos);
        const std::string_view field = comment.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
        if (!facts.timestamp && field.substr(0, timestampPrefix.size()) == timestampPrefix) {
            const std::string_view digits = field.substr(timestampPrefix.size());
            // 18 digits cannot overflow; minisign writes ten for the centuries to come.
            if (!digits.empty() && digits.size() <= 18 &&
                digits.find_first_not_of("0123456789") == std::string_view::npos) {
                std::int64_t value = 0;
                for (char c : digits)
                    value = value * 10 + (c - '0');
                facts.timestamp = value;
            }
        } else if (!facts.file && field.substr(0, filePrefix.size()) == filePrefix) {
            facts.file = std::string(field.substr(filePrefix.size()));
        }
        // Tested after the field is read, so the last field, which has no tab behind it, still
        // counts.
        if (tab == std::string_view::npos)
            return facts;
        pos = tab + 1;
    }
}

} // namespace minisign

// A key that does not parse raises nothing here: key_ stays empty while needsSignature_ is true,
// and verify and vouch then refuse with the stored text. The floor is only kept for notBefore();
// neither method compares it.
documentTrust::documentTrust(std::string_view publicKeyText, std::int64_t notBefore)
    : needsSignature_(true), notBefore_(notBefore)
{
    auto key = minisign::parsePublicKey(publicKeyText);
    if (key)
        key_ = *key;
    else
        keyError_ = key.err().text();
}

// Leaves the name in the trusted comment unchecked; a caller that knows which document it asked
// for needs vouch.
status documentTrust::verify(std::string_view signatureFile, std::string_view document) const
{
    if (!needsSignature_)
        return {};
    if (!key_)
        return error(keyError_, errorKind::badSignature); // no key to vouch for any document
    auto sig = minisign::parseSignature(signatureFile);
    if (!sig)
        return sig.err();
    return minisign::verify(*key_, *sig, document);
}

result<minisign::trustedFacts> documentTrust::vouch(std::string_view signatureFile, std::string_view document,
                                                    std::string_view name) const
{
    if (!needsSignature_)
        return minisign::trustedFacts{};
    if (!key_)
        return error(keyError_, errorKind::badSignature);
    auto sig = minisign::parseSignature(signatureFile);
    if (!sig)
        return sig.err();
    // A status that holds something is an error, so this branch is the failure.
    if (auto err = minisign::verify(*key_, *sig, document))
        return *err;
    // The signature of one document must not pass for another one's, even by the same key.
    auto facts = minisign::readTrustedComment(sig->trustedComment);
    // Names are compared byte for byte, case included. A comment without a "file:" field has no
    // name to compare.
    if (facts.file && *facts.file != name)
        return error("signature: made for \"" + *facts.file + "\", not \"" + std::string(name) + "\"",
                     errorKind::badSignature);
    return facts;
}

const documentTrust& builtInTrust()
{
    // Built on the first call and kept until the program ends, so the reference stays valid. The
    // empty case needs the default constructor: passed to the other one, empty text would decode
    // to 0 bytes, fail as a key and make every document refused.
    static const documentTrust trust = builtInSigningKeyText().empty()
                                           ? documentTrust()
                                           : documentTrust(builtInSigningKeyText(), builtInSignedNotBefore());
    return trust;
}

} // namespace sorvan
