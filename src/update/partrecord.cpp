// The record beside an unfinished download's ".part".

#include "update/partrecord.h"

#include <vector>

#include "platform/platform.h"

namespace sorvan {

namespace {

constexpr std::string_view firstLine = "sorvan-resume 1";
// Far more than any record holds: a file at the name that is something else is not read whole.
constexpr std::size_t largestRecord = 64 * 1024;

bool isDigest(std::string_view s)
{
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::string partRecordText(const partRecord& record)
{
    return std::string(firstLine) + "\nurl " + record.url + "\nsha256 " + record.sha256 + "\nsize " +
           std::to_string(record.size) + "\nvalidator " + record.validator + "\n";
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
    record.validator = values[3];
    const std::string_view size = values[2];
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
        if (text.size() > largestRecord)
            return std::nullopt;
    }
    return parsePartRecord(text);
}

} // namespace sorvan
