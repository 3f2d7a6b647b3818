// Game launch: the server information, the installation folder, the client, "ddraw.ini",
// the start sequence and the announcement task.

#include "game.h"

#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "config.h"
#include "document.h"
#include "http.h"
#include "httpsession.h"
#include "json.h"
#include "patch.h"
#include "paths.h"
#include "platform.h"
#include "progress.h"
#include "status_texts.h"
#include "uiqueue.h"
#include "utf8.h"

namespace sorvan {

// ---- Server information and the announcement ------------------------------------------------

result<serverInfo> fetchServerInfo(const std::string& address, std::chrono::milliseconds limit,
                                   const documentTrust& trust, httpSession* session)
{
    serverInfo info;
    // Whatever the status, the body is the document.
    if (auto err = fetchDocument(address, limit, trust, json::serverInfoSchema, &info, json::serverInfoLimits, {},
                                 session))
        return *err;
    if (info.IP.empty() || info.Port.empty())
        return error("응답에 ip/port 없음", errorKind::malformed);
    return info;
}

void loadAnnounce()
{
    auto info = fetchServerInfo(serverBaseAddress + "/server.json", serverInfoTimeLimit,
                                launchSettingsForTests().trust);
    if (!info)
        setMsg(statusText::serverInfoFailed);
    else if (!info->Announcement.empty())
        setMsg(info->Announcement);
    else
        setMsg(statusText::welcome);
}

// ---- Installation folder, client, "ddraw.ini", start sequence --------------------------------

std::atomic<bool> launching{false};
std::atomic<bool> windowedMode{true};

launchSettings& launchSettingsForTests()
{
    static launchSettings settings;
    return settings;
}

namespace {

std::string installationFolder()
{
    const auto& override = launchSettingsForTests().installFolder;
    return override ? *override : appDir();
}

// The Unicode White_Space property. The byte-order mark U+FEFF is not in it.
bool isWhiteSpace(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trimWhiteSpace(std::string_view s)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = utf8::decode(s, begin);
        if (len == 0 || !isWhiteSpace(cp))
            break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        auto [cp, len] = utf8::decode(s, start);
        if (len != end - start || !isWhiteSpace(cp))
            break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

// Whether `text`, lower-cased by the simple mapping, begins with the ASCII key `key` (lower case).
// Only code points whose lower case is ASCII can match a byte of the key: A-Z, and two others,
// U+0130 (capital I with dot, lower case "i") and U+212A (Kelvin sign, "k"). Every other code
// point above U+007F lower-cases to a code point above U+007F, whose bytes never match the key's.
bool startsWithKeyIgnoringCase(std::string_view text, std::string_view key)
{
    std::size_t i = 0;
    for (char want : key) {
        if (i >= text.size())
            return false;
        auto [cp, len] = utf8::decode(text, i);
        if (len == 0)
            return false;
        char32_t lower = cp;
        if (cp >= 'A' && cp <= 'Z')
            lower = cp + ('a' - 'A');
        else if (cp == 0x0130)
            lower = 'i';
        else if (cp == 0x212A)
            lower = 'k';
        if (lower != static_cast<unsigned char>(want))
            return false;
        i += len;
    }
    return true;
}

// One line of "ddraw.ini" (without its line end), rewritten when it sets one of the two keys.
std::string rewriteDdrawLine(std::string_view body, bool windowed)
{
    const std::string_view test = trimWhiteSpace(body);
    if (startsWithKeyIgnoringCase(test, "windowed="))
        return windowed ? "windowed=true" : "windowed=false";
    if (startsWithKeyIgnoringCase(test, "fullscreen="))
        return windowed ? "fullscreen=false" : "fullscreen=true";
    return std::string(body);
}

// Every line keeps its own end: LF, CR LF or a lone CR. A lone CR ends a line too, so that a file
// with old Mac line ends is not taken as one long line and cut down to a single key line.
std::string rewriteDdraw(std::string_view content, bool windowed)
{
    std::string out;
    out.reserve(content.size() + 16);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = content.find_first_of("\r\n", pos);
        const std::string_view body =
            content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        out += rewriteDdrawLine(body, windowed);
        if (end == std::string_view::npos)
            break;
        std::size_t next = end + 1;
        if (content[end] == '\r' && next < content.size() && content[next] == '\n')
            ++next;
        out.append(content.substr(end, next - end));
        pos = next;
    }
    return out;
}

// Runs the start sequence and shows its outcome; `launching` is cleared on every way out.
void startTask()
{
    struct clearLaunching {
        ~clearLaunching() { launching.store(false); }
    } guard;

    status failure;
    try {
        failure = doStart();
    } catch (const std::exception& e) {
        failure = error(e.what());
    }

    if (!failure)
        setMsg(statusText::gameStarting);
    else if (failure->kind() == errorKind::busy)
        setMsg(statusText::otherLauncherUpdating);
    else if (failure->kind() == errorKind::noServerInfo)
        setMsg(statusText::cannotConnect);
    else
        setMsg(statusText::warningMark + failure->text());
}

} // namespace

std::string appDir()
{
    const std::string exe = platform::executablePath();
    if (!exe.empty())
        return cleanPath(parentPath(exe), nativeFlavour());
    return platform::currentDir();
}

std::string findLineageExe(const std::string& folder)
{
    for (const char* name : {"linbin.exe", "lin.bin"}) {
        std::string path = joinPath(folder, name);
        if (platform::statPath(path))
            return path;
    }
    return {};
}

void setDdrawMode(const std::string& path, bool windowed)
{
    auto content = platform::readWholeFile(path);
    if (!content)
        return;
    // A read-only mark keeps the file as it is on every system; on Linux the write bit alone
    // would not stop a launcher that runs as root.
    if (auto st = platform::statPath(path); st && st->readOnly)
        return;
    (void)platform::writeWholeFile(path, rewriteDdraw(*content, windowed));
}

status launchGame(const std::string& address, const std::string& port, bool windowed)
{
    const std::string folder = installationFolder();
    const std::string exe = findLineageExe(folder);
    if (exe.empty())
        return error("리니지 실행파일(linbin.exe / lin.bin)을 찾을 수 없습니다");
    setDdrawMode(joinPath(folder, "ddraw.ini"), windowed);
    if (auto failed = platform::startProcess(exe, {address, port}, folder))
        return error::wrap("리니지 실행 실패", std::move(*failed));
    return {};
}

status doStart()
{
    const std::string base = launchSettingsForTests().serverBase;
    const documentTrust& trust = launchSettingsForTests().trust;
    // One connection for every request of this start, while the server keeps it open.
    httpSession session;
    auto info = fetchServerInfo(base + "/server.json", serverInfoTimeLimit, trust, &session);
    if (!info)
        return error::wrap("서버 정보를 가져올 수 없습니다", info.err(), errorKind::noServerInfo);

    status pass;
    {
        progressMeter meter;
        progressTicker ticker(meter, setProgress); // the bar is gone again when the pass is over
        pass = applyPatches(base + "/patch", installationFolder(), [](const std::string& text) { setMsg(text); },
                            passContext{&session, &meter, &trust});
    }
    if (pass) {
        // Another launcher is updating this folder: starting the client now could run files that
        // are being replaced (and on Windows a running client would make that pass fail). This
        // start ends here; the other launcher starts its own client when its pass is done.
        if (pass->kind() == errorKind::busy)
            return pass;
        setMsg(statusText::updateCheckFailed);
    }

    // Read only now: a switch in the settings dialog during the update pass counts for this start.
    const bool windowed = windowedMode.load();
    return launchGame(info->IP, info->Port, windowed);
}

void onStart()
{
    if (launching.exchange(true))
        return;
    setMsg(statusText::connecting);
    try {
        std::thread(startTask).detach();
    } catch (const std::system_error& e) {
        launching.store(false);
        setMsg(statusText::warningMark + std::string(e.what()));
    }
}


} // namespace sorvan
