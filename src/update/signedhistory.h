// What an installation remembers of the signed server documents it has taken, so that a signature
// that was valid once cannot bring an older document back: per document (by the last segment of
// its address), the newest minisign timestamp taken and the SHA-256 of that document. Kept in the
// installation's state folder (base/install_layout.h), one line per document:
//
//   <name> <unix time> <sha256, 64 lower-case hexadecimal digits>
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "formats/signature.h"
#include "net/document.h"

namespace sorvan {

struct keptSignature {
    std::int64_t timestamp = 0;
    std::string sha256;
};
using signatureRecords = std::map<std::string, keptSignature, std::less<>>;

// The state file of the installation `folder`.
std::string signatureHistoryPath(const std::string& folder);

// The file's text read back; nothing when it is not exactly what formatSignatureHistory writes.
std::optional<signatureRecords> parseSignatureHistory(std::string_view text);
std::string formatSignatureHistory(const signatureRecords& records);

// The rule for one signed document, against its record (`kept`) and the build's floor (`notBefore`,
// 0 for none). Refused, with kind badSignature and both times in the text: a document signed before
// the kept one or the floor; one signed at the kept time with another digest; one without a
// timestamp once a timestamp was kept or where there is a floor (it cannot show that it is not
// older). Taken: anything else.
status judgeSignedDocument(const std::optional<keptSignature>& kept, std::int64_t notBefore,
                           const minisign::trustedFacts& facts, std::string_view sha256);

// The history of one installation as a start uses it. Each document is judged against the records
// on disk at that moment (a missing, unreadable or damaged file counts as none: the first signed
// document is then taken); those taken with a newer timestamp wait for record().
class signatureHistory {
public:
    signatureHistory(std::string folder, std::int64_t notBefore);

    // For fetchDocument. The history must outlive the fetch.
    signedDocumentCheck check();

    // Writes the documents taken that are still newer than the records on disk (read again, so
    // that another launcher's newer record stays), atomically; nothing when none is. Callers hold
    // the update lock. A failure (a read-only installation) is returned for the caller to pass
    // over: the start goes on, without the protection the record would give the next one.
    status record();

private:
    signatureRecords readRecords() const;

    std::string folder_;
    std::int64_t notBefore_ = 0;
    signatureRecords taken_;
};

} // namespace sorvan
