// Tests of the record beside an unfinished download: its text both ways, and the validator it
// keeps, which a later pass sends back to the server in "If-Range".

#include "update/partrecord.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/platform.h"

namespace sorvan {
namespace {

namespace fs = std::filesystem;

// Sixty-four hex digits, the length of a SHA-256 in text. Only its form matters here: no content
// is hashed against it.
const std::string digest(64, 'a');

// Spells out the whole record by hand, so that a change in key order, spacing or the final line
// end fails the comparisons below. The validator goes in unchecked, which lets a test build
// records that partRecordText would not write. An empty one still leaves its line, "validator "
// with the blank after the key.
std::string recordWith(const std::string& validator)
{
    return "sorvan-resume 1\nurl http://h/patch/a.pak\nsha256 " + digest + "\nsize 3000\nvalidator " + validator + "\n";
}

TEST(PartRecord, OnlyAStrongEntityTagOrAnHttpDateIsAValidator)
{
    struct validatorCase {
        const char* name;
        std::string text;
        bool usable;
    };
    // The nul row gives its length, 4 (quote, a, nul, quote), because a string built from the bare
    // literal would end at the nul and only repeat the "one quote" case.
    const validatorCase table[] = {
        {"a strong tag", "\"5f1d-3e8\"", true},
        {"an empty strong tag", "\"\"", true},
        {"every visible character but the quote", "\"!#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\"", true},
        {"obs-text bytes", "\"\xed\x8c\xa8\x80\xff\"", true},
        {"an IMF-fixdate", "Sun, 06 Nov 1994 08:49:37 GMT", true},
        {"a leap second", "Wed, 31 Dec 2016 23:59:60 GMT", true},
        {"nothing", "", false},
        {"a weak tag, never sent in If-Range", "W/\"5f1d-3e8\"", false},
        {"no quotes", "5f1d-3e8", false},
        {"one quote", "\"5f1d", false},
        {"a quote inside", "\"a\"b\"", false},
        {"a blank inside", "\"a b\"", false},
        {"a bare carriage return and an escape", "\"a\r\x1b[2Jb\"", false},
        {"a tab", "\"a\tb\"", false},
        {"DEL", "\"a\x7f\"", false},
        {"a nul byte", std::string("\"a\0\"", 4), false},
        {"text after the tag", "\"a\" junk", false},
        {"an RFC 850 date", "Sunday, 06-Nov-94 08:49:37 GMT", false},
        {"an asctime date", "Sun Nov  6 08:49:37 1994", false},
        {"a date in another zone", "Sun, 06 Nov 1994 08:49:37 UTC", false},
        {"a month that is none", "Sun, 06 Foo 1994 08:49:37 GMT", false},
        {"hour 24", "Sun, 06 Nov 1994 24:00:00 GMT", false},
        {"day 00", "Sun, 00 Nov 1994 08:49:37 GMT", false},
        {"a one-digit day", "Sun, 6 Nov 1994 08:49:37 GMT", false},
        {"a date with a line end", "Sun, 06 Nov 1994 08:49:37 GMT\r", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isUsableValidator(c.text), c.usable);
        // Written and read back, a record keeps a usable validator and drops any other.
        partRecord record{"http://h/patch/a.pak", digest, 3000, c.text};
        // The record holds the raw text even when it is unusable, so the dropping has to happen
        // while the text is made, before the parser sees it.
        const std::string text = partRecordText(record);
        EXPECT_EQ(text, recordWith(c.usable ? c.text : ""));
        auto back = parsePartRecord(text);
        // Ends the test at the first record that does not parse, since the next line dereferences
        // the result.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->validator, c.usable ? c.text : "");
    }
}

// A record written before validators were checked, holding a server's raw bytes, is taken
// without its validator: the download goes on, and asks without "If-Range".
TEST(PartRecord, ARecordWithABadValidatorIsReadWithoutOne)
{
    struct readCase {
        const char* name;
        std::string validator;
        std::string kept;
    };
    // Bad text is dropped whole, not trimmed to a usable part: cutting the first row at its
    // carriage return would leave "abc" in quotes, and stripping the third row's blanks would
    // leave a good date, yet both expect nothing.
    const readCase table[] = {
        {"a carriage return and an escape", "\"abc\"\r\x1b[31m", ""},
        {"a weak tag", "W/\"abc\"", ""},
        {"a date with trailing blanks", "Tue, 15 Dec 2026 10:00:00 GMT  ", ""},
        {"a strong tag", "\"abc\"", "\"abc\""},
        {"a date", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
    };
    std::random_device rd;
    // Two random numbers in the name keep runs at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("sorvan-partrecord-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    const std::string path = (dir / "a.pak.part.resume").string();
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Written as plain bytes, because writePartRecord would drop the bad validator before the
        // reader met it. A false result means no error.
        ASSERT_FALSE(platform::writeWholeFile(path, recordWith(c.validator)));
        auto record = readPartRecord(path);
        ASSERT_TRUE(record);
        // The other fields must survive, as a bad validator costs the record nothing else.
        EXPECT_EQ(record->url, "http://h/patch/a.pak");
        EXPECT_EQ(record->size, 3000);
        EXPECT_EQ(record->validator, c.kept);

        // Written by this launcher: never the bad bytes.
        ASSERT_FALSE(writePartRecord(path, partRecord{"http://h/patch/a.pak", digest, 3000, c.validator}));
        // Compares the file's own bytes: readPartRecord drops a bad validator itself and would
        // hide one that had been written.
        EXPECT_EQ(platform::readWholeFile(path).value(), recordWith(c.kept));
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace sorvan
