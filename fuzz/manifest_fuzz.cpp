// Fuzzes the patch manifest decoder.

#include "fuzz_common.h"
#include "formats/patchmanifest.h"

using namespace sorvan;

// Decodes one document whole and again in pieces of 1 to 9 bytes, and aborts on any difference.
// Byte 0 seeds the piece sizes and is not part of the document, so an input of one byte tests the
// empty document.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto whole = json::decodeManifest(input);
    patchManifest pieces;
    bool piecesOk =
        fuzz::decodeInPieces(input, json::manifestSchema, json::manifestLimits, pieces, fuzz::seedOf(data, size));
    fuzz::check(whole.ok() == piecesOk);
    if (!whole.ok())
        return 0;
    // The equal file counts established here keep the index into pieces.Files within range below.
    fuzz::check(whole->Version == pieces.Version && whole->Files.size() == pieces.Files.size());
    fuzz::checkText(whole->Version);
    for (std::size_t i = 0; i < whole->Files.size(); ++i) {
        const patchFile& a = whole->Files[i];
        const patchFile& b = pieces.Files[i];
        fuzz::check(a.Path == b.Path && a.Sha256 == b.Sha256 && a.Size == b.Size);
        fuzz::checkText(a.Path);
        fuzz::checkText(a.Sha256);
    }
    return 0;
}
