// Detached minisign signatures over the server's documents: the public key and the signature
// file read strictly by our own rules, Ed25519 and BLAKE2b from libsodium, and the launcher's
// rule for which documents it takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvan {

namespace minisign {

// A signature file is four short lines; anything larger is not one.
inline constexpr std::size_t maxSignatureFileBytes = 4096;

using keyId = std::array<std::uint8_t, 8>;

struct publicKey {
    keyId id{};
    std::array<std::uint8_t, 32> key{};
};

struct signature {
    // "ED": Ed25519 over the BLAKE2b-512 hash of the document, the only kind parseSignature takes
    // (legacy "Ed" signatures, over the document itself, are refused). Not prehashed: over the
    // document itself.
    bool prehashed = false;
    keyId id{};
    std::array<std::uint8_t, 64> documentSignature{};
    std::string trustedComment;                     // without its prefix and line end
    std::array<std::uint8_t, 64> globalSignature{}; // over documentSignature ‖ trustedComment
};

// The key as `minisign -G` prints it: one base64 text of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key, nothing around it.
result<publicKey> parsePublicKey(std::string_view text);

// A ".minisig" file: "untrusted comment: " line, base64 signature line, "trusted comment: " line,
// base64 global signature line, each ended by LF or CR LF, nothing after them, at most
// maxSignatureFileBytes in all.
result<signature> parseSignature(std::string_view text);

// A key id as minisign prints it: the 64-bit little-endian number in upper-case hexadecimal.
std::string keyIdText(const keyId& id);

// Whether `sig` is `key`'s signature over exactly `document`, trusted comment included. The
// untrusted comment is not signed and plays no part.
status verify(const publicKey& key, const signature& sig, std::string_view document);

// What minisign's default trusted comment, "timestamp:<unix time>\tfile:<name>" (and "\thashed"
// for a prehashed signature), tells about the signed document. A comment of the operator's own
// (`minisign -S -t ...`) may tell neither.
struct trustedFacts {
    std::optional<std::int64_t> timestamp{};
    std::optional<std::string> file{};
};

// Reads the tab-separated fields of a trusted comment; a "timestamp:" that is not a decimal number
// of at most 18 digits counts as none.
trustedFacts readTrustedComment(std::string_view comment);

// Strict RFC 4648 base64: the standard alphabet, padded to a multiple of four, no other
// characters, unused bits zero. Nothing when the text breaks any of these.
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace minisign

// Which server documents the launcher takes: with a key, only those whose detached signature by
// that key matches their exact bytes and was made for their name; without one, every document as
// it comes. Whether a signed document is newer than one taken before is the installation's
// signature history's to judge (update/signedhistory.h), from the facts returned here and the
// key's floor.
class documentTrust {
public:
    // No key: nothing is checked, and no signature is ever asked for.
    documentTrust() = default;
    // A key as `minisign -G` prints it. A key that does not parse trusts no document at all.
    // `notBefore` (unix time, 0 for none): documents signed earlier, or without a timestamp, are
    // refused even where no history has been kept.
    explicit documentTrust(std::string_view publicKeyText, std::int64_t notBefore = 0);

    bool needsSignature() const { return needsSignature_; }
    std::int64_t notBefore() const { return notBefore_; }

    // Checks `document` against the text of its signature file. Success, always, without a key;
    // a refusal is of kind badSignature.
    status verify(std::string_view signatureFile, std::string_view document) const;

    // As verify, and then the signature's trusted comment read: one whose "file:" names another
    // document than `name` (the last segment of the document's address) is refused too, with kind
    // badSignature. Without a key, no facts.
    result<minisign::trustedFacts> vouch(std::string_view signatureFile, std::string_view document,
                                         std::string_view name) const;

private:
    bool needsSignature_ = false;
    std::int64_t notBefore_ = 0;
    std::optional<minisign::publicKey> key_;
    std::string keyError_;
};

// The key the launcher was built with (SORVAN_SIGNING_PUBLIC_KEY), or none when that was empty,
// with the build's floor (SORVAN_SIGNED_NOT_BEFORE).
const documentTrust& builtInTrust();

// The key text given to the build, "" for none, and the build's floor, 0 for none. Defined in the
// generated signing_key.cpp, a library of its own, so that a test program can link another key in
// its place.
std::string_view builtInSigningKeyText();
std::int64_t builtInSignedNotBefore();

} // namespace sorvan
