// Fuzzes the server information decoder.

#include "fuzz_common.h"
#include "formats/serverinfo.h"

using namespace sorvan;

// Holds the server information decoder to one result for whole and split input. The first byte
// only seeds the split; a document both ways reject ends the run without comparing fields, since a
// failed decode has no record to read.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto whole = json::decodeServerInfo(input);
    serverInfo pieces;
    bool piecesOk =
        fuzz::decodeInPieces(input, json::serverInfoSchema, json::serverInfoLimits, pieces, fuzz::seedOf(data, size));
    fuzz::check(whole.ok() == piecesOk);
    if (!whole.ok())
        return 0;
    fuzz::check(whole->IP == pieces.IP && whole->Port == pieces.Port && whole->Announcement == pieces.Announcement);
    fuzz::checkText(whole->IP);
    fuzz::checkText(whole->Announcement);
    // An accepted port is kept as text, either empty or spelled as a JSON number.
    fuzz::check(whole->Port.empty() || json::isJsonNumber(whole->Port));
    return 0;
}
