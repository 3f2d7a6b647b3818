// The signed documents an installation has taken: the replay rule and its state file.

#include "update/signedhistory.h"

#include <utility>

#include "base/install_layout.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/sha256.h"

namespace sorvan {

namespace {

// A space separates the fields of a line and a newline ends it, so a name holding either could not
// be read back from the state file.
bool isName(std::string_view s) { return !s.empty() && s.find_first_of(" \t\r\n/\\") == std::string_view::npos; }

bool isDigest(std::string_view s)
{
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<std::int64_t> readTime(std::string_view s)
{
    // Eighteen digits stay below 10^18, which fits in 64 signed bits, so the sum below cannot
    // overflow. A leading zero is refused to leave one spelling per number: "0" passes, "07" does
    // not.
    if (s.empty() || s.size() > 18 || (s.size() > 1 && s[0] == '0') ||
        s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : s)
        value = value * 10 + (c - '0');
    return value;
}

error refused(const std::string& why) { return error("signature: " + why, errorKind::badSignature); }

} // namespace

std::string signatureHistoryPath(const std::string& folder)
{
    return joinPath(joinPath(folder, installLayout::stateFolder), installLayout::signedDocuments);
}

std::optional<signatureRecords> parseSignatureHistory(std::string_view text)
{
    signatureRecords records;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its newline, as a file cut short would have, makes the whole text
        // unusable rather than yielding the lines before it.
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const std::size_t a = line.find(' ');
        // When there is no first space, b becomes npos too, so the one test below covers a line
        // with fewer than two spaces.
        const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
        if (b == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = line.substr(0, a);
        const auto time = readTime(line.substr(a + 1, b - a - 1));
        const std::string_view digest = line.substr(b + 1);
        // The digest field runs to the end of the line, so a third space fails isDigest. A name
        // seen twice is refused as well, since nothing tells which line counts.
        if (!isName(name) || !time || !isDigest(digest) || records.count(name))
            return std::nullopt;
        records.emplace(std::string(name), keptSignature{*time, std::string(digest)});
    }
    return records;
}

std::string formatSignatureHistory(const signatureRecords& records)
{
    std::string text;
    // The map iterates in name order, so equal records give the same text.
    for (const auto& [name, kept] : records)
        text += name + " " + std::to_string(kept.timestamp) + " " + kept.sha256 + "\n";
    return text;
}

status judgeSignedDocument(const std::optional<keptSignature>& kept, std::int64_t notBefore,
                           const minisign::trustedFacts& facts, std::string_view sha256)
{
    if (!facts.timestamp) {
        if (kept)
            return refused("signed without a timestamp, after one signed at " + std::to_string(kept->timestamp) +
                           " was taken");
        if (notBefore > 0)
            return refused("signed without a timestamp, and this build takes none signed before " +
                           std::to_string(notBefore));
        return {};
    }
    const std::int64_t at = *facts.timestamp;
    // The floor itself is allowed: with a floor of 1000, a document signed at 999 is refused and
    // one signed at 1000 goes on to the comparison with the kept record.
    if (at < notBefore)
        return refused("signed at " + std::to_string(at) + ", before this build's floor " + std::to_string(notBefore));
    if (!kept)
        return {};
    if (at < kept->timestamp)
        return refused("signed at " + std::to_string(at) + ", before the one taken already, signed at " +
                       std::to_string(kept->timestamp));
    // The same time with the same digest is the document already taken, fetched again, and passes.
    // With 500 kept, 499 is refused, 501 passes, and 500 depends on the digest.
    if (at == kept->timestamp && sha256 != kept->sha256)
        return refused("signed at " + std::to_string(at) + ", as was the one taken already (signed at " +
                       std::to_string(kept->timestamp) + "), but with other content");
    return {};
}

signatureHistory::signatureHistory(std::string folder, std::int64_t notBefore)
    : folder_(std::move(folder)), notBefore_(notBefore)
{
}

signatureRecords signatureHistory::readRecords() const
{
    auto text = platform::readWholeFile(signatureHistoryPath(folder_));
    if (!text)
        return {};
    return parseSignatureHistory(*text).value_or(signatureRecords{});
}

signedDocumentCheck signatureHistory::check()
{
    return [this](std::string_view name, const minisign::trustedFacts& facts, std::string_view document) -> status {
        // Read anew for each document, so a record written since the last one already counts here.
        const signatureRecords records = readRecords();
        std::optional<keptSignature> kept;
        if (auto it = records.find(name); it != records.end())
            kept = it->second;
        const std::string digest = sha256Hex(document);
        if (auto err = judgeSignedDocument(kept, notBefore_, facts, digest))
            return err;
        // Only a document newer than its record waits in taken_; one fetched again unchanged
        // leaves record() nothing to write. A name that isName refuses is still judged but not
        // kept, because its line would make the parser reject the whole file.
        if (facts.timestamp && isName(name) && (!kept || *facts.timestamp > kept->timestamp)) {
            auto [it, added] = taken_.try_emplace(std::string(name), keptSignature{*facts.timestamp, digest});
            // A second document under the same name replaces the waiting one only when signed
            // later; at equal times the first stays.
            if (!added && it->second.timestamp < *facts.timestamp)
                it->second = keptSignature{*facts.timestamp, digest};
        }
        return {};
    };
}

status signatureHistory::record()
{
    if (taken_.empty())
        return {};
    signatureRecords records = readRecords();
    bool changed = false;
    for (const auto& [name, taken] : taken_) {
        auto it = records.find(name);
        // Strictly older records are replaced, so at equal times the one on disk stays, whatever
        // its digest.
        if (it == records.end() || it->second.timestamp < taken.timestamp) {
            records[name] = taken;
            changed = true;
        }
    }
    // Emptied before the write, so a further call starts with nothing waiting even if this one
    // fails.
    taken_.clear();
    if (!changed)
        return {};
    const std::string path = signatureHistoryPath(folder_);
    if (auto err = platform::makeDirs(parentPath(path)))
        return err;
    return platform::writeFileAtomically(path, formatSignatureHistory(records));
}

} // namespace sorvan
