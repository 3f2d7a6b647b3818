// Tests of the link opener's address check: the web addresses it hands to the browser and
// everything it refuses.

#include <gtest/gtest.h>

#include "config.h"
#include "ui/weblink.h"

namespace sorvan {
namespace {

// Checks each address against the four pieces expected back. The scheme comes back in lower case
// while the host keeps its spelling, brackets and non-ASCII letters. The port stays text and is
// empty when the address names none. The rest begins at the first slash or question mark with its
// escapes undecoded, and a user:pw@ prefix appears in none of the pieces.
TEST(ParseWebAddress, AcceptsWebAddressesWithAHost)
{
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        const char* port;
        const char* rest;
    } good[] = {
        {"http://127.0.0.1:8088", "http", "127.0.0.1", "8088", ""},
        {"http://127.0.0.1:8088/signup.html", "http", "127.0.0.1", "8088", "/signup.html"},
        {"https://open.kakao.com/o/sorvan", "https", "open.kakao.com", "", "/o/sorvan"},
        {"HTTPS://Example.com?q=1#top", "https", "Example.com", "", "?q=1#top"},
        {"http://user:pw@host.example/a%20b", "http", "host.example", "", "/a%20b"},
        {"http://[::1]:8088/", "http", "[::1]", "8088", "/"},
        {"http://소르반.kr/", "http", "소르반.kr", "", "/"},
    };
    for (const auto& g : good) {
        const auto a = parseWebAddress(g.text);
        // Stops the test on a refusal, since the lines below dereference the result.
        ASSERT_TRUE(a) << g.text;
        EXPECT_EQ(a->scheme, g.scheme) << g.text;
        EXPECT_EQ(a->host, g.host) << g.text;
        EXPECT_EQ(a->port, g.port) << g.text;
        EXPECT_EQ(a->rest, g.rest) << g.text;
    }
    EXPECT_TRUE(parseWebAddress(serverBaseAddress));
    EXPECT_TRUE(parseWebAddress(serverBaseAddress + "/signup.html"));
    EXPECT_TRUE(parseWebAddress(chatInviteAddress));
}

// Each row breaks one rule: 99999 is above the largest port, 65535, and %4 is an escape one digit
// short.
TEST(ParseWebAddress, RefusesEverythingElse)
{
    const char* bad[] = {
        "",
        "not an address",
        "127.0.0.1:8088",
        "ftp://example.com/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "mailto:a@example.com",
        "http:example.com",
        "http://",
        "http:///path",
        "http://:8088/",
        "http://host:80a/",
        "http://host:99999/",
        "http://exa mple.com/",
        "http://example.com/a b",
        "http://example.com/\n",
        "http://example.com/%zz",
        "http://example.com/%4",
        "http://ex<ample.com/",
        "http://[::1/",
        "1http://example.com",
    };
    // The quotes in the message keep an empty row or a trailing line feed visible.
    for (const char* b : bad)
        EXPECT_FALSE(parseWebAddress(b)) << '"' << b << '"';
}

} // namespace
} // namespace sorvan
