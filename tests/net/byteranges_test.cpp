// The multipart/byteranges reader fed raw bodies as servers send them, whole and piece by piece,
// and the boundary taken from the content type.

#include "net/byteranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvan {
namespace {

// What the reader handed on: each part's range, then its bytes.
struct seen {
    std::vector<std::string> parts; // "first-last:bytes"
    status fed;                     // the first error of a feed
    // Taken from the reader after the last feed, also when a feed failed.
    bool ended = false;
};

seen read(const std::string& boundary, const std::string& body, std::size_t pieceSize)
{
    seen out;
    // The first callback opens an entry and the second appends to the newest one, so the reader
    // must report a range before any bytes of that part. Bytes may come in several calls: "ab" and
    // then "cd" still give "0-3:abcd".
    byterangesReader reader(
        boundary,
        [&](std::int64_t first, std::int64_t last) -> status {
            out.parts.push_back(std::to_string(first) + "-" + std::to_string(last) + ":");
            return {};
        },
        [&](std::string_view bytes) -> status {
            out.parts.back().append(bytes);
            return {};
        });
    // Stops at the first error, so that a later feed cannot overwrite it. The last piece may be
    // shorter, since substr clamps the length; a pieceSize of 0 would loop forever.
    for (std::size_t at = 0; at < body.size() && !out.fed; at += pieceSize)
        out.fed = reader.feed(std::string_view(body).substr(at, pieceSize));
    out.ended = reader.ended();
    return out;
}

// Two ranges of a 100-byte file (bytes 0-3 and 90-94) as servers answer them.
struct serverBody {
    const char* server;
    std::string boundary;
    std::string body;
};

std::string twoParts(const std::string& boundary, const std::string& typeName, const std::string& rangeName)
{
    const std::string d = "--" + boundary + "\r\n";
    // The body opens with an empty line before the first delimiter, which the reader has to skip.
    // The ranges are inclusive: 0-3 carries the four bytes "abcd" and 90-94 the five bytes
    // "vwxyz".
    return "\r\n" + d + typeName + ": application/octet-stream\r\n" + rangeName + ": bytes 0-3/100\r\n\r\nabcd\r\n" +
           d + typeName + ": application/octet-stream\r\n" + rangeName + ": bytes 90-94/100\r\n\r\nvwxyz\r\n--" +
           boundary + "--\r\n";
}

const std::vector<serverBody> serverBodies = {
    {"nginx 1.22", "00000000000000000001", twoParts("00000000000000000001", "Content-Type", "Content-Range")},
    // Apache httpd and webfs spell the part headers with one capital.
    {"Apache httpd 2.4", "3d6b6a416f9b5", twoParts("3d6b6a416f9b5", "Content-type", "Content-range")},
    {"a server in lower case", "xyz", twoParts("xyz", "content-type", "content-range")},
    {"a server in upper case", "XYZ", twoParts("XYZ", "CONTENT-TYPE", "CONTENT-RANGE")},
};

TEST(ByterangesReader, ReadsEveryPartWhateverTheServerAndThePieces)
{
    for (const auto& b : serverBodies) {
        // Pieces of 1 split every delimiter, header and line end across feeds, pieces of 7 cut at
        // uneven places, and the last size feeds the body in one go. All three must give the same
        // parts.
        for (std::size_t piece : {std::size_t(1), std::size_t(7), b.body.size()}) {
            SCOPED_TRACE(std::string(b.server) + ", pieces of " + std::to_string(piece));
            const seen s = read(b.boundary, b.body, piece);
            // The streamed text is evaluated only when the check fails, so an empty status is not
            // dereferenced here.
            EXPECT_FALSE(s.fed) << s.fed->text();
            EXPECT_EQ(s.parts, (std::vector<std::string>{"0-3:abcd", "90-94:vwxyz"}));
            EXPECT_TRUE(s.ended);
        }
    }
}

TEST(ByterangesReader, BodiesOfAnotherShapeAreErrors)
{
    struct bodyCase {
        const char* name;
        std::string body;
        std::string error;
    };
    // In the last case the header line never ends. It is 70 KiB long and arrives in pieces of
    // 1024, so the reader has to give up at some point instead of collecting more.
    const std::vector<bodyCase> cases = {
        {"no range in a part", "--b\r\nContent-Type: application/octet-stream\r\n\r\nabcd\r\n--b--\r\n",
         "a multipart part without its range"},
        {"a range that is not bytes", "--b\r\nContent-Range: items 0-3/100\r\n\r\nabcd\r\n--b--\r\n",
         "a multipart part without its range"},
        {"something else after the delimiter", "--bX\r\n", "a multipart body of another shape"},
        {"endless part headers", "--b\r\n" + std::string(70 * 1024, 'h'), "a multipart body of another shape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const seen s = read("b", c.body, 1024);
        // Has to be an ASSERT, because the next lines dereference the status.
        ASSERT_TRUE(s.fed);
        EXPECT_EQ(s.fed->text(), c.error);
        EXPECT_EQ(s.fed->kind(), errorKind::malformed);
        EXPECT_FALSE(s.ended);
    }
}

TEST(ByterangesReader, ABodyCutShortHasNotEnded)
{
    const serverBody& b = serverBodies.front();
    // The last 40 bytes are "100", the empty line, "vwxyz" and the 28 bytes of the closing
    // delimiter with its line ends. The body therefore stops inside the second part's range
    // header, right after "90-94/". That is no error for feed, so a caller learns of the cut only
    // from ended().
    const seen s = read(b.boundary, b.body.substr(0, b.body.size() - 40), 16);
    EXPECT_FALSE(s.fed);
    EXPECT_FALSE(s.ended);
}

TEST(ByterangesBoundary, FromTheContentType)
{
    struct typeCase {
        const char* type;
        const char* boundary;
    };
    // The type is matched without regard to case, quotes are taken off while the space inside them
    // stays, and a semicolon ends an unquoted boundary, so "abc; charset=x" gives "abc".
    const typeCase cases[] = {
        {"multipart/byteranges; boundary=00000000000000000001", "00000000000000000001"},
        {"Multipart/ByteRanges; boundary=\"a b\"", "a b"},
        {"multipart/byteranges; boundary=abc; charset=x", "abc"},
        {"multipart/byteranges", ""},
        {"application/octet-stream", ""},
        {"multipart/mixed; boundary=abc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byterangesBoundary(c.type), c.boundary) << c.type;
}

} // namespace
} // namespace sorvan
