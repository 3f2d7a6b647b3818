// The run's log file: where it goes, its name, the files kept, the cap. The system pieces
// (creating the file, writing, local time, the crash hook) are in posix_runlog.cpp and
// win32_runlog.cpp.

#include "platform/runlog.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/utf8.h"
#include "platform/native_paths.h"
#include "platform/platform.h"

namespace sorvan::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view namePrefix = "sorvan-";
constexpr std::string_view nameSuffix = ".log";
constexpr std::string_view dumpSuffix = ".dmp";

// UTF-8 texts to paths and back, whatever the system's code page.
fs::path toPath(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
std::string fromPath(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// The start a run log's name tells, as text that sorts as the starts do: its date and time
// digits and the run's number within its millisecond ("sorvan-YYYYMMDD-HHMMSS-mmm.log", and
// "-N" before ".log" for the Nth run, as runLog::open names them). Nothing for any other name.
std::optional<std::string> runLogStart(std::string_view name)
{
    if (!name.starts_with(namePrefix) || !name.ends_with(nameSuffix))
        return std::nullopt;
    name = name.substr(namePrefix.size(), name.size() - namePrefix.size() - nameSuffix.size());
    char run = '1';
    if (name.size() == 21 && name[19] == '-' && name[20] >= '2' && name[20] <= '9') {
        run = name[20];
        name.remove_suffix(2);
    }
    if (name.size() != 19 || name[8] != '-' || name[15] != '-')
        return std::nullopt;
    std::string digits = std::string(name.substr(0, 8)) + std::string(name.substr(9, 6)) + std::string(name.substr(16));
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    auto field = [&digits](std::size_t at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
    if (field(4) < 1 || field(4) > 12 || field(6) < 1 || field(6) > 31 || field(8) > 23 || field(10) > 59 ||
        field(12) > 60)
        return std::nullopt;
    return digits + run;
}

bool isRegularFile(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(path, ec));
}

// Removes the oldest run logs (and their minidumps) of `folder` beyond `keep`; never `own`, this
// run's. Only regular files named as run logs are this launcher's, and they go by the start their
// names tell. A name dated after this run's start was made by a clock that ran ahead: it counts
// as older than every other, or such logs would outlast every real one and each later run would
// remove the one before it. A file that cannot be removed (another run still writes it on
// Windows) stays until a later run.
void removeOldLogs(const std::string& folder, const std::string& own, std::size_t keep)
{
    const auto ownStart = runLogStart(own);
    if (!ownStart)
        return;
    struct found {
        bool past; // dated at or before this run's start
        std::string start, name;
        auto operator<=>(const found&) const = default;
    };
    std::vector<found> logs;
    std::error_code ec;
    for (fs::directory_iterator it(toPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = fromPath(it->path().filename());
        auto start = runLogStart(name);
        if (start && isRegularFile(it->path()))
            logs.push_back({*start <= *ownStart, std::move(*start), std::move(name)});
    }
    if (logs.size() <= keep)
        return;
    // Oldest first: the ones dated ahead, then by start.
    std::sort(logs.begin(), logs.end());
    for (std::size_t i = 0; i + keep < logs.size(); ++i) {
        if (logs[i].name == own)
            continue;
        const std::string path = joinPath(folder, logs[i].name);
        (void)removeEntry(path);
        if (isRegularFile(toPath(path + std::string(dumpSuffix))))
            (void)removeEntry(path + std::string(dumpSuffix));
    }
}

// Appends `text` as one line of plain UTF-8 that shows what it holds. Server texts (a redirect's
// address, a manifest path) reach the log as they came: a line end in them would start a false
// event, and escape sequences, a bell or a form feed would act on the terminal or viewer that
// shows the log instead of being read. Every C0 control but the tab, DEL, every C1 control (U+0085
// among them) and the line and paragraph separators U+2028 and U+2029 are written as escapes
// ("\x1b", "\u2028"), and so is every byte that begins no well-formed UTF-8 sequence. The tab
// stays: it moves no line and is what minisign's comments hold between their fields.
void appendVisible(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t at = 0; at < text.size();) {
        const utf8::sequence seq = utf8::decode(text, at);
        const char32_t c = seq.codePoint;
        if (seq.length == 0 || (c < 0x20 && c != '\t') || c == 0x7f) {
            const auto byte = static_cast<unsigned char>(text[at]);
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
            ++at;
            continue;
        }
        if ((c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 15];
        } else {
            out.append(text.substr(at, seq.length));
        }
        at += seq.length;
    }
}

std::string twoDigits(int n)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

} // namespace

std::string runLogName(std::chrono::system_clock::time_point start)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(start.time_since_epoch()).count();
    const auto t = logfile::breakDown(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    char b[64];
    std::snprintf(b, sizeof b, "sorvan-%04d%02d%02d-%02d%02d%02d-%03d.log", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(((ms % 1000) + 1000) % 1000));
    return b;
}

std::string localTimestamp(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch()).count();
    const auto t = logfile::breakDown(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    char b[64];
    const long off = t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds;
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d %c%s:%s", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(((ms % 1000) + 1000) % 1000), t.offsetSeconds < 0 ? '-' : '+',
                  twoDigits(static_cast<int>(off / 3600)).c_str(), twoDigits(static_cast<int>(off / 60 % 60)).c_str());
    return b;
}

std::unique_ptr<runLog> runLog::open(const std::vector<std::string>& folders,
                                     std::chrono::system_clock::time_point start, const runLogOptions& options)
{
    const std::string name = runLogName(start);
    for (const auto& folder : folders) {
        if (folder.empty() || makeDirs(folder))
            continue;
        // Two runs in one millisecond: the second takes "-2" and so on.
        for (int n = 1; n <= 9; ++n) {
            const std::string candidate =
                n == 1 ? name : name.substr(0, name.size() - nameSuffix.size()) + "-" + std::to_string(n) + ".log";
            const std::string path = joinPath(folder, candidate);
            const std::intptr_t handle = logfile::create(path);
            if (handle == -1) {
                if (entryExists(path))
                    continue;
                break; // the folder takes no file: the next folder
            }
            removeOldLogs(folder, candidate, options.keep);
            return std::unique_ptr<runLog>(new runLog(handle, folder, path, options));
        }
    }
    return nullptr;
}

runLog::runLog(std::intptr_t handle, std::string folder, std::string path, const runLogOptions& options)
    : handle_(handle), folder_(std::move(folder)), path_(std::move(path)), options_(options)
{
}

runLog::~runLog()
{
    // A line still being written on another thread ends first.
    std::lock_guard lock(mutex_);
    logfile::close(handle_);
}

void runLog::line(std::string_view text)
{
    std::string out = localTimestamp(std::chrono::system_clock::now());
    out += ' ';
    appendVisible(out, text);
    out += '\n';

    std::lock_guard lock(mutex_);
    if (cut_)
        return;
    const std::string last = localTimestamp(std::chrono::system_clock::now()) + " log cut: it reached its cap of " +
                             std::to_string(options_.capBytes) + " bytes; later lines are not written\n";
    if (written_ + out.size() + last.size() > options_.capBytes) {
        cut_ = true;
        out = last;
    }
    if (logfile::write(handle_, out))
        written_ += out.size();
}

void runLog::catchCrashes() { logfile::catchCrashes(handle_, path_); }

} // namespace sorvan::platform
