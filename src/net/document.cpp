// Server documents: straight into the decoder without a key; with one, signature first, then the
// whole body, verified before a single byte of it is decoded.

#include "net/document.h"

#include <algorithm>
#include <string_view>

#include "base/log.h"
#include "net/http.h"

namespace sorvan {

namespace {

using clock = std::chrono::steady_clock;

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
        if (piece.size() > cap - bytes.size()) {
            tooLarge = true;
            return false;
        }
        bytes.append(piece);
        return true;
    }
    status tooLargeError(const std::string& what, errorKind kind) const
    {
        if (!tooLarge)
            return {};
        return error(what + ": larger than " + std::to_string(cap) + " bytes", kind);
    }
};

result<std::string> fetchSignature(const std::string& address, std::chrono::milliseconds limit, httpSession* session)
{
    const std::string url = address + ".minisig";
    int answered = 0;
    cappedBody body{minisign::maxSignatureFileBytes, {}};
    httpHandlers handlers;
    handlers.onStatus = [&](int code) {
        answered = code;
        return code == 200;
    };
    handlers.onBody = [&](std::string_view piece) { return body.add(piece); };
    if (auto err = httpGet(url, limit, handlers, session))
        return *err;
    if (answered != 200)
        return error(url + ": HTTP " + std::to_string(answered), errorKind::httpStatus);
    if (auto err = body.tooLargeError(url, errorKind::badSignature)) // no signature file is that large
        return *err;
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

status fetchDocument(const std::string& address, std::chrono::milliseconds limit, const documentTrust& trust,
                     const json::objectSchema& schema, void* record, json::limits lim,
                     const std::function<bool(int status)>& onStatus, httpSession* session,
                     const signedDocumentCheck& check)
{
    bool declined = false;
    httpHandlers handlers;
    handlers.onStatus = [&](int code) {
        declined = onStatus && !onStatus(code);
        return !declined;
    };

    if (!trust.needsSignature()) {
        json::decoder reader(schema, record, lim);
        handlers.onBody = [&](std::string_view piece) { return reader.feed(piece); };
        if (auto err = httpGet(address, limit, handlers, session))
            return err;
        if (declined)
            return {};
        auto decoded = reader.finish();
        if (!decoded)
            logLine(address + ": taken unsigned (no signing key built in)");
        return decoded;
    }

    const auto deadline = clock::now() + limit;
    auto signature = fetchSignature(address, limit, session);
    if (!signature)
        return signature.err();
    cappedBody body{lim.maxBytes, {}};
    handlers.onBody = [&](std::string_view piece) { return body.add(piece); };
    if (auto err = httpGet(address, timeLeft(deadline), handlers, session))
        return err;
    if (declined)
        return {};
    if (auto err = body.tooLargeError(address, errorKind::malformed))
        return err;
    const std::string name = address.substr(address.find_last_of('/') + 1);
    auto facts = trust.vouch(*signature, body.bytes, name);
    status refused = facts && check ? check(name, *facts, body.bytes) : status{};
    logVerdict(address, *signature, facts, refused);
    if (!facts)
        return error::wrap(address, facts.err());
    if (refused)
        return error::wrap(address, std::move(*refused));
    return json::decode(body.bytes, schema, record, lim);
}

} // namespace sorvan
