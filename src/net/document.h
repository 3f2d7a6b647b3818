// One JSON document of the launcher server fetched into its record: decoded as it streams in, or,
// when documents must be signed, only after its detached signature has been fetched and found to
// match the exact bytes received.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "formats/json.h"
#include "base/result.h"
#include "formats/signature.h"

namespace sorvan {

// Judges a document whose signature has matched, before a byte of it is decoded: `name` is the last
// segment of its address, `facts` come from the signature's trusted comment, `document` holds the
// exact bytes signed. A refusal ends the fetch with it.
using signedDocumentCheck =
    std::function<status(std::string_view name, const minisign::trustedFacts& facts, std::string_view document)>;

// What an earlier fetch of a document took, kept by the caller between runs: the bytes of the
// document and of its signature, each with the validators its answer carried. Given to
// `fetchDocument`, each is asked for again conditionally ("If-None-Match", else
// "If-Modified-Since"), and on a 304 taken from here and checked as a fresh one would be.
struct keptDocument {
    struct copy {
        std::string bytes;
        std::string etag, lastModified; // as the answer sent them; "" when it sent none
        bool kept() const { return !bytes.empty() && (!etag.empty() || !lastModified.empty()); }
    };
    copy document, signature;
    bool reused = false; // after a fetch: the document came from here (the server answered 304)
};

// One GET of `address`, its body decoded into `record` by `schema` within `lim`. `onStatus`, when
// given, sees the answer's status first; when it returns false the body is neither read nor
// decoded and the call ends with success, the status being the caller's to judge.
//
// When `trust` needs signatures, "<address>.minisig" is fetched first: status 200 and at most
// minisign::maxSignatureFileBytes, or the call fails without asking for the document. The
// document's body is then kept whole, up to `lim.maxBytes`, checked against the signature, and
// decoded only when it matches, was signed for the address's last segment (a trusted comment's
// "file:") and passes `check`, when given. `limit` covers every request of the call. With a
// `session`, the requests share its connection.
//
// Every request asks any cache on the way to check with the server ("Cache-Control: no-cache"):
// a document is only worth what its newest copy says. With `kept`, the requests are conditional
// as above, and a document that does not decode, verify or pass `check` after a 304 is asked for
// once more without condition; after success `kept` holds what was taken, for next time.
//
// A refusal's kind tells why: unreachable or httpStatus (a signature's answer) for the server,
// badSignature for a signature that does not vouch for the document, malformed for a document
// past its cap or one that does not decode.
status fetchDocument(const std::string& address, std::chrono::milliseconds limit, const documentTrust& trust,
                     const json::objectSchema& schema, void* record, json::limits lim,
                     const std::function<bool(int status)>& onStatus = {}, httpSession* session = nullptr,
                     const signedDocumentCheck& check = {}, keptDocument* kept = nullptr);

} // namespace sorvan
