// One JSON document of the launcher server fetched into its record: decoded as it streams in, or,
// when documents must be signed, only after its detached signature has been fetched and found to
// match the exact bytes received.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "net/http.h"
#include "formats/json.h"
#include "base/result.h"
#include "formats/signature.h"

namespace sorvan {

// One GET of `address`, its body decoded into `record` by `schema` within `lim`. `onStatus`, when
// given, sees the answer's status first; when it returns false the body is neither read nor
// decoded and the call ends with success, the status being the caller's to judge.
//
// When `trust` needs signatures, "<address>.minisig" is fetched first: status 200 and at most
// minisign::maxSignatureFileBytes, or the call fails without asking for the document. The
// document's body is then kept whole, up to `lim.maxBytes`, checked against the signature, and
// decoded only when it matches. `limit` covers every request of the call. With a `session`, the
// requests share its connection.
//
// A refusal's kind tells why: unreachable or httpStatus (a signature's answer) for the server,
// badSignature for a signature that does not vouch for the document, malformed for a document
// past its cap or one that does not decode.
status fetchDocument(const std::string& address, std::chrono::milliseconds limit, const documentTrust& trust,
                     const json::objectSchema& schema, void* record, json::limits lim,
                     const std::function<bool(int status)>& onStatus = {}, httpSession* session = nullptr);

} // namespace sorvan
