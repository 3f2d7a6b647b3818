// Server documents: straight into the decoder without a key; with one, signature first, then the
// whole body, verified before a single byte of it is decoded.

#include "net/document.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "net/http.h"

namespace sorvan {

namespace {

using clock = std::chrono::steady_clock;

// Fetches a server document and decodes it into the caller's record. With neither a key nor a kept
// copy to serve, fetchOnce streams the body into the decoder; otherwise it gathers the body whole,
// after the signature when a key is set, and has it vouched for and checked before decoding.
// fetchDocument runs fetchOnce and, when a kept copy may be to blame for a failure, empties it and
// runs it once more. The time limit becomes a deadline, from which the time left for later
// requests is worked out, never below zero.
std::chrono::milliseconds timeLeft(clock::time_point deadline)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
}

// The whole body of one answer, up to `cap` bytes; more makes it an error.
struct cappedBody {
    std::size_t cap;
    std::string bytes;
    bool tooLarge = false;

    bool add(std::string_view piece)
    {
        // bytes never outgrows cap, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
        // held, a piece of 3 is over the 2 left and none of it is added.
        if (piece.size() > cap - bytes.size()) {
            tooLarge = true;
            return false;
        }
        bytes.append(piece);
        return true;
    }
    // A stop asked for by add() ends the request without an error, so callers must ask here before
    // they use the bytes.
    status tooLargeError(const std::string& what, errorKind kind) const
    {
        if (!tooLarge)
            return {};
        return error(what + ": larger than " + std::to_string(cap) + " bytes", kind);
    }
};

// Asks any cache on the way to check with the server, and the server whether `kept` still holds.
httpOptions documentRequest(std::chrono::milliseconds limit, const keptDocument::copy* kept)
{
    httpOptions http;
    http.limit = limit;
    http.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    if (kept && kept->kept()) {
        // The entity tag goes first; the date is sent only when there is no tag, and then
        // untested, so kept() has to vouch for it.
        if (!kept->etag.empty())
            http.headers.push_back("If-None-Match: " + kept->etag);
        else
            http.headers.push_back("If-Modified-Since: " + kept->lastModified);
    }
    return http;
}

// One answer's head as a kept copy remembers it.
void noteValidators(const httpHead& head, keptDocument::copy& into)
{
    into.etag = head.etag;
    into.lastModified = head.lastModified;
}

// Gets the text of the ".minisig" file beside the document, from the kept copy on a 304. It
// verifies nothing; that is left to fetchOnce.
result<std::string> fetchSignature(const std::string& address, std::chrono::milliseconds limit, httpSession* session,
                                   keptDocument::copy* kept)
{
    const std::string url = address + ".minisig";
    int answered = 0;
    keptDocument::copy taken;
    cappedBody body{minisign::maxSignatureFileBytes, {}};
    httpHandlers handlers;
    handlers.onHead = [&](const httpHead& head) {
        answered = head.status;
        noteValidators(head, taken);
        return head.status == 200;
    };
    handlers.onBody = [&](std::string_view piece) { return body.add(piece); };
    if (auto err = httpRequest(url, documentRequest(limit, kept), handlers, session))
        return *err;
    // A 304 counts only when a copy was there to make the request conditional; otherwise it falls
    // through to the status error below.
    if (answered == 304 && kept && kept->kept())
        return kept->bytes;
    if (answered != 200)
        return error(url + ": HTTP " + std::to_string(answered), errorKind::httpStatus);
    if (auto err = body.tooLargeError(url, errorKind::badSignature)) // no signature file is that large
        return *err;
    // Kept before it has been verified, which holds up because fetchOnce vouches for the signature
    // on each call, kept or new. The bytes are copied, as the caller gets them too.
    if (kept) {
        taken.bytes = body.bytes;
        *kept = std::move(taken);
    }
    return std::move(body.bytes);
}

// The signature's verdict on one document, for the log.
void logVerdict(const std::string& address, std::string_view signatureFile, const result<minisign::trustedFacts>& facts,
                const status& refused)
{
    if (!facts) {
        logLine(logText(address + ": signature refused", facts.err()));
        return;
    }
    std::string text = address + ": signature good";
    // Parsed again only for the key id; a failure here just leaves the id out of the line.
    if (auto sig = minisign::parseSignature(signatureFile))
        text += ", key id " + minisign::keyIdText(sig->id);
    if (facts->timestamp)
        text += ", signed at unix time " + std::to_string(*facts->timestamp);
    if (refused)
        logLine(logText(text + "; refused all the same", *refused));
    else
        logLine(text);
}

} // namespace

namespace {

// One attempt. An answer that onStatus declines is a success that leaves the record and the kept
// document as they were.
status fetchOnce(const std::string& address, std::chrono::milliseconds limit, const documentTrust& trust,
                 const json::objectSchema& schema, void* record, json::limits lim,
                 const std::function<bool(int status)>& onStatus, httpSession* session,
                 const signedDocumentCheck& check, keptDocument* kept)
{
    bool declined = false;
    int answered = 0;
    keptDocument::copy taken;
    httpHandlers handlers;
    handlers.onHead = [&](const httpHead& head) {
        answered = head.status;
        noteValidators(head, taken);
        // A 304 to a conditional request is the kept copy's 200.
        const bool reuse = head.status == 304 && kept && kept->document.kept();
        declined = onStatus && !onStatus(reuse ? 200 : head.status);
        // A reused copy needs no body, so the transfer stops at the head and the kept bytes are
        // put in its place later.
        return !declined && !reuse;
    };
    // Set before the signature is fetched, so both requests share the limit: of 9 seconds, a
    // signature that takes 2 leaves 7 for the document.
    const auto deadline = clock::now() + limit;
    const keptDocument::copy* condition = kept ? &kept->document : nullptr;

    // Streaming leaves no bytes behind to keep or verify, so it is taken only when neither is
    // wanted.
    if (!trust.needsSignature() && !kept) {
        json::decoder reader(schema, record, lim);
        handlers.onBody = [&](std::string_view piece) { return reader.feed(piece); };
        if (auto err = httpRequest(address, documentRequest(limit, nullptr), handlers, session))
            return err;
        if (declined)
            return {};
        // A status that tests true holds an error, so the line below is logged for a good decode
        // only.
        auto decoded = reader.finish();
        if (!decoded)
            logLine(address + ": taken unsigned (no signing key built in)");
        return decoded;
    }

    std::optional<std::string> signature;
    if (trust.needsSignature()) {
        auto fetched = fetchSignature(address, limit, session, kept ? &kept->signature : nullptr);
        if (!fetched)
            return fetched.err();
        signature = std::move(*fetched);
    }
    cappedBody body{lim.maxBytes, {}};
    handlers.onBody = [&](std::string_view piece) { return body.add(piece); };
    if (auto err = httpRequest(address, documentRequest(timeLeft(deadline), condition), handlers, session))
        return err;
    if (declined)
        return {};
    const bool reused = answered == 304 && kept && kept->document.kept();
    if (reused) {
        body.bytes = kept->document.bytes;
        logLine(address + ": unchanged (304), the kept copy taken");
    } else if (auto err = body.tooLargeError(address, errorKind::malformed)) {
        return err;
    }
    if (signature) {
        // The last path segment: "/a/server.json" gives "server.json". Without a slash, npos + 1
        // wraps to 0 and the whole address is the name.
        const std::string name = address.substr(address.find_last_of('/') + 1);
        auto facts = trust.vouch(*signature, body.bytes, name);
        // The caller's check sees only a document whose signature held, and runs before decoding,
        // so a refused one never reaches the record.
        status refused = facts && check ? check(name, *facts, body.bytes) : status{};
        logVerdict(address, *signature, facts, refused);
        if (!facts)
            return error::wrap(address, facts.err());
        if (refused)
            return error::wrap(address, std::move(*refused));
    }
    if (auto err = json::decode(body.bytes, schema, record, lim))
        return err;
    if (!signature)
        logLine(address + ": taken unsigned (no signing key built in)");
    // Replaced last, so a document that was refused or did not decode never becomes the kept one,
    // and the bytes are moved away only after decoding has read them.
    if (kept) {
        kept->reused = reused;
        if (!reused) {
            taken.bytes = std::move(body.bytes);
            kept->document = std::move(taken);
        }
    }
    return {};
}

} // namespace

status fetchDocument(const std::string& address, std::chrono::milliseconds limit, const documentTrust& trust,
                     const json::objectSchema& schema, void* record, json::limits lim,
                     const std::function<bool(int status)>& onStatus, httpSession* session,
                     const signedDocumentCheck& check, keptDocument* kept)
{
    const auto deadline = clock::now() + limit;
    // Noted before the attempt, because fetchSignature may fill the kept signature during it and
    // make a first, unconditional fetch look conditional.
    const bool conditional = kept && (kept->document.kept() || kept->signature.kept());
    status st = fetchOnce(address, limit, trust, schema, record, lim, onStatus, session, check, kept);
    // A kept copy that no longer holds (damaged, or refused now) is never what a start goes on
    // with: the server's own is asked for once more, without condition.
    if (st && conditional && st->kind() != errorKind::unreachable) {
        // An unreachable server is not asked again, and the kept copies are not emptied for it.
        logLine(logText(address + ": the kept copy is not taken", *st) + "; asked for anew");
        *kept = keptDocument{};
        // Runs on what is left of the same limit, and may call onStatus a second time.
        st = fetchOnce(address, timeLeft(deadline), trust, schema, record, lim, onStatus, session, check, kept);
    }
    return st;
}

} // namespace sorvan
