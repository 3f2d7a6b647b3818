// The record beside an unfinished download's ".part".

#include "update/partrecord.h"

#include <initializer_list>
#include <vector>

#include "platform/platform.h"

namespace sorvan {

namespace {

// Turns a partRecord into five lines of text and back, and keeps that text in a file. Writing
// formats the record in memory first and then stores it; reading gathers the file under a size cap
// and hands it to parsePartRecord, which refuses the whole text for a wrong structure, digest or
// size. An unusable validator is treated more gently: isUsableValidator is asked in both
// directions, and a failing one becomes empty while the rest of the record stands.
constexpr std::string_view firstLine = "sorvan-resume 1";
// Far more than any record holds: a file at the name that is something else is not read whole.
constexpr std::size_t largestRecord = 64 * 1024;

bool isDigest(std::string_view s)
{
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool isDigits(std::string_view s, std::size_t count, int largest)
{
    // Exactly `count` digits are required, so no sign or blank passes, and the counts used below,
    // 2 and 4, keep `n` far from overflow.
    if (s.size() != count || s.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n <= largest;
}

bool isOneOf(std::string_view s, std::initializer_list<std::string_view> names)
{
    for (auto name : names)
        if (s == name)
            return true;
    return false;
}

// "Sun, 06 Nov 1994 08:49:37 GMT": the day's name, day, month, year, time, GMT.
bool isFixDate(std::string_view s)
{
    // The length is tested first, which keeps every later index in range. Once both characters are
    // known to be digits, their sum equals '0' + '0' for "00" alone, so that test refuses day
    // zero. Second 60 is let through for a leap second.
    return s.size() == 29 && isOneOf(s.substr(0, 3), {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) &&
           s.substr(3, 2) == ", " && isDigits(s.substr(5, 2), 2, 31) && s[5] + s[6] != '0' + '0' && s[7] == ' ' &&
           isOneOf(s.substr(8, 3),
                   {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"}) &&
           s[11] == ' ' && isDigits(s.substr(12, 4), 4, 9999) && s[16] == ' ' && isDigits(s.substr(17, 2), 2, 23) &&
           s[19] == ':' && isDigits(s.substr(20, 2), 2, 59) && s[22] == ':' && isDigits(s.substr(23, 2), 2, 60) &&
           s.substr(25) == " GMT";
}

bool isStrongEntityTag(std::string_view s)
{
    // At least two characters, or a lone quote would count as both the opening and the closing
    // one.
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return false;
    for (char ch : s.substr(1, s.size() - 2)) {
        // Where char is signed, bytes from 0x80 up would be negative and fall below 0x21; as
        // unsigned they pass.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c == '"' || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

bool isUsableValidator(std::string_view text) { return isStrongEntityTag(text) || isFixDate(text); }

std::string partRecordText(const partRecord& record)
{
    // An unset size of -1 is written as "size -1", which parsePartRecord then refuses for its
    // minus sign.
    return std::string(firstLine) + "\nurl " + record.url + "\nsha256 " + record.sha256 + "\nsize " +
           std::to_string(record.size) + "\nvalidator " +
           (isUsableValidator(record.validator) ? record.validator : std::string()) + "\n";
}

std::optional<partRecord> parsePartRecord(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt; // cut short: the last line has no end
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    static const std::string_view keys[] = {"url ", "sha256 ", "size ", "validator "};
    // The count is checked before the loop below reads lines[1] to lines[4].
    if (lines.size() != 5 || lines[0] != firstLine)
        return std::nullopt;
    std::string_view values[4];
    for (int i = 0; i < 4; ++i) {
        if (lines[i + 1].substr(0, keys[i].size()) != keys[i])
            return std::nullopt;
        values[i] = lines[i + 1].substr(keys[i].size());
    }
    partRecord record;
    record.url = values[0];
    record.sha256 = values[1];
    if (isUsableValidator(values[3]))
        record.validator = values[3];
    const std::string_view size = values[2];
    // Eighteen digits make at most 999999999999999999, which fits in 64 bits, so stoll below
    // cannot throw for range; the digits-only test keeps it from throwing for bad text.
    if (record.url.empty() || !isDigest(record.sha256) || size.empty() || size.size() > 18 ||
        size.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    record.size = std::stoll(std::string(size));
    return record;
}

status writePartRecord(const std::string& path, const partRecord& record)
{
    auto out = platform::file::createFresh(path);
    if (!out)
        return out.err();
    const std::string text = partRecordText(record);
    if (auto st = out->writeAll(text.data(), text.size()))
        return st;
    // The status of closing is passed on, so an error that shows only then still reaches the
    // caller.
    return out->close();
}

std::optional<partRecord> readPartRecord(const std::string& path)
{
    auto in = platform::file::openRead(path);
    if (!in)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        auto n = in->read(buffer, sizeof buffer);
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        text.append(buffer, *n);
        // Tested after each chunk, so memory stays within the limit plus one buffer of 4096 bytes.
        if (text.size() > largestRecord)
            return std::nullopt;
    }
    return parsePartRecord(text);
}

} // namespace sorvan
