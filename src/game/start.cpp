// The start sequence (server information, update pass, client start) and the announcement task;
// both report through the caller's reporter.

#include "game/start.h"

#include <exception>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "config.h"
#include "base/cmdline.h"
#include "base/log.h"
#include "net/document.h"
#include "net/http.h"
#include "net/httpsession.h"
#include "formats/json.h"
#include "update/patch.h"
#include "platform/native_paths.h"
#include "platform/platform.h"
#include "update/progress.h"
#include "update/signedhistory.h"
#include "base/texts.h"
#include "game/client.h"

namespace sorvan {

launchSettings& startSettings()
{
    static launchSettings settings;
    return settings;
}

namespace {

std::string installationFolder()
{
    const auto& override = startSettings().installFolder;
    return override ? *override : appDir();
}

} // namespace

// ---- Server information and the announcement ------------------------------------------------

result<serverInfo> fetchServerInfo(const std::string& address, std::chrono::milliseconds limit,
                                   const documentTrust& trust, httpSession* session, const signedDocumentCheck& check)
{
    serverInfo info;
    // Whatever the status, the body is the document.
    if (auto err = fetchDocument(address, limit, trust, json::serverInfoSchema, &info, json::serverInfoLimits, {},
                                 session, check))
        return *err;
    if (info.IP.empty() || info.Port.empty())
        return error(errorText::noAddressInServerInfo, errorKind::malformed);
    return info;
}

void loadAnnounce(const startReporter& report)
{
    const documentTrust& trust = startSettings().trust;
    signatureHistory history(installationFolder(), trust.notBefore());
    auto info =
        fetchServerInfo(serverBaseAddress + "/server.json", serverInfoTimeLimit, trust, nullptr, history.check());
    if (!info) {
        logLine(logText("announcement", info.err()));
        report.status(statusText::serverInfoFailed);
    } else if (!info->Announcement.empty())
        report.status(info->Announcement);
    else
        report.status(statusText::welcome);
}

// ---- Installation folder, client, "ddraw.ini", start sequence --------------------------------

std::atomic<bool> launching{false};
std::atomic<bool> windowedMode{true};

namespace {

// Runs the start sequence and shows its outcome; `launching` is cleared on every way out.
void startTask(const startReporter& report)
{
    struct clearLaunching {
        ~clearLaunching() { launching.store(false); }
    } guard;

    status failure;
    try {
        failure = doStart(report);
    } catch (const std::exception& e) {
        failure = error(e.what());
    }
    if (failure)
        logLine(logText("start", *failure));
    else
        logLine("start: done, the client runs");

    if (!failure)
        report.status(statusText::gameStarting);
    else if (failure->kind() == errorKind::busy)
        report.status(statusText::otherLauncherUpdating);
    else if (failure->kind() == errorKind::noServerInfo)
        report.status(statusText::cannotConnect);
    else
        report.status(statusText::warningMark + failure->text());
}

} // namespace

status launchGame(const std::string& address, const std::string& port, bool windowed)
{
    const std::string folder = installationFolder();
    const std::string exe = findLineageExe(folder);
    if (exe.empty())
        return error(errorText::clientNotFound);
    setDdrawMode(joinPath(folder, "ddraw.ini"), windowed);
    logLine("client: starting " + windowsCommandLine({exe, address, port}) + " in " + folder + ", " +
            (windowed ? "window mode" : "full-screen mode"));
    platform::processWatch watch;
    watch.started = [](long long pid) { logLine("client: started, process id " + std::to_string(pid)); };
    watch.ended = [](long long pid, int code) {
        logLine("client: process " + std::to_string(pid) + " ended with exit code " + std::to_string(code));
    };
    if (auto failed = platform::startProcess(exe, {address, port}, folder, watch))
        return error::wrap(errorText::clientStartFailed, std::move(*failed));
    return {};
}

namespace {

// One update pass with the progress bar shown while it runs (the meter of `context` is its own).
status runPass(const startReporter& report, const std::string& patchAddress, const std::string& folder,
               passContext context)
{
    progressMeter meter;
    progressTicker ticker(meter, report.progress); // the bar is gone again when the pass is over
    context.meter = &meter;
    return applyPatches(
        patchAddress, folder, [&report](const std::string& text) { report.status(text); }, context);
}

// The full check's task: every listed file read and hashed, stale ones fetched, the index written
// anew; the game is not started.
void fullCheckTask(const startReporter& report)
{
    struct clearLaunching {
        ~clearLaunching() { launching.store(false); }
    } guard;
    try {
        const documentTrust& trust = startSettings().trust;
        httpSession session;
        const std::string folder = installationFolder();
        signatureHistory history(folder, trust.notBefore());
        passFacts facts;
        status pass = runPass(report, startSettings().serverBase + "/patch", folder,
                              passContext{&session, nullptr, &trust, &history, true, &facts});
        if (pass && pass->kind() == errorKind::busy)
            report.status(statusText::otherLauncherUpdating);
        else if (pass)
            report.status(statusText::fullCheckFailed);
        else if (facts.downloaded > 0)
            report.status(statusText::fullCheckRepaired(facts.downloaded));
        else
            report.status(statusText::fullCheckDone);
    } catch (const std::exception&) {
        report.status(statusText::fullCheckFailed);
    }
}

} // namespace

void onFullCheck(const startReporter& report)
{
    if (launching.exchange(true))
        return;
    report.status(statusText::fullCheckRunning);
    try {
        std::thread(fullCheckTask, report).detach();
    } catch (const std::system_error& e) {
        launching.store(false);
        report.status(statusText::warningMark + std::string(e.what()));
    }
}

status doStart(const startReporter& report)
{
    const std::string base = startSettings().serverBase;
    const documentTrust& trust = startSettings().trust;
    // One connection for every request of this start, while the server keeps it open.
    httpSession session;
    const std::string folder = installationFolder();
    signatureHistory history(folder, trust.notBefore());
    logLine("start: pressed; server " + base + ", installation folder " + folder);
    auto info = fetchServerInfo(base + "/server.json", serverInfoTimeLimit, trust, &session, history.check());
    if (!info)
        return error::wrap(errorText::serverInfoUnavailable, info.err(), errorKind::noServerInfo);
    logLine("server information: game server " + info->IP + " port " + info->Port);

    passFacts facts;
    status pass =
        runPass(report, base + "/patch", folder, passContext{&session, nullptr, &trust, &history, false, &facts});
    // A file whose digest moved while its size, times and identity stayed: a disk fault or a tool
    // that hid its write. What else the index vouched for is read again now.
    if (!pass && facts.changedBehindIndex > 0) {
        report.status(statusText::fullCheckAfterChange);
        pass = runPass(report, base + "/patch", folder, passContext{&session, nullptr, &trust, &history, true});
    }
    if (pass) {
        // Another launcher is updating this folder: starting the client now could run files that
        // are being replaced (and on Windows a running client would make that pass fail). This
        // start ends here; the other launcher starts its own client when its pass is done.
        if (pass->kind() == errorKind::busy)
            return pass;
        logLine(logText("update pass", *pass) + "; the client starts with the files as they are");
        report.status(statusText::updateCheckFailed);
    } else {
        logLine("update pass: done");
    }

    // Read only now: a switch in the settings dialog during the update pass counts for this start.
    const bool windowed = windowedMode.load();
    return launchGame(info->IP, info->Port, windowed);
}

void onStart(const startReporter& report)
{
    if (launching.exchange(true))
        return;
    report.status(statusText::connecting);
    try {
        std::thread(startTask, report).detach();
    } catch (const std::system_error& e) {
        launching.store(false);
        report.status(statusText::warningMark + std::string(e.what()));
    }
}


} // namespace sorvan
