// The start sequence (server information, update pass, client start) and the announcement task.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "config.h"
#include "base/result.h"
#include "game/client.h"
#include "formats/serverinfo.h"
#include "formats/signature.h"
#include "net/document.h"
#include "update/progress.h"

namespace sorvan {

class httpSession;

inline constexpr std::chrono::seconds serverInfoTimeLimit{9};

// Fetches and checks the server information document; with a key in `trust`, only a signed one
// that passes `check` when given; through `session`'s connection when given.
result<serverInfo> fetchServerInfo(const std::string& address, std::chrono::milliseconds limit = serverInfoTimeLimit,
                                   const documentTrust& trust = builtInTrust(), httpSession* session = nullptr,
                                   const signedDocumentCheck& check = {});

// How the start sequence and the announcement tell what they do: the status line's text and the
// progress bar beneath it. Both are called from the task's own thread and must return at once
// (the window's posters queue to the UI thread).
struct startReporter {
    std::function<void(std::string)> status;
    std::function<void(const progressDisplay&)> progress;
};

// The announcement task's body: reports the announcement, the welcome text or the failure text.
// A signed document older than the one the installation has taken counts as a failure; the task
// holds no update lock, so it records nothing (the start does, under the lock).
void loadAnnounce(const startReporter& report);

// True from an accepted start press until its task ends.
extern std::atomic<bool> launching;
// True for window mode, false for full-screen mode.
extern std::atomic<bool> windowedMode;

// A press of the start button: the start sequence on a task of its own, unless one runs.
void onStart(const startReporter& report);
// A press of the settings dialog's full-check button: on a task of its own, unless a start or a
// check runs, every listed file is read and hashed (not only those the index of verified files
// cannot vouch for), stale ones are fetched and the index is written anew. The game is not started.
void onFullCheck(const startReporter& report);
// The start sequence. After a pass that found a file changed behind its index's back, it runs a
// full check before the client starts. Its error is of kind noServerInfo when the server information could not be
// had (a replayed older signed one included), and busy when another launcher is updating the
// folder; the start task's text follows the kind. The signed documents it takes are recorded in
// the folder's signature history by the update pass, under its lock.
status doStart(const startReporter& report);
status launchGame(const std::string& address, const std::string& port, bool windowed);

// Where the start sequence looks: the launcher server and the installation folder, and the key
// that the server's documents must be signed with (also for the announcement). The launcher
// keeps the built-in values; only tests change them, before a start, to aim at a local server,
// a scratch installation and a key of their own.
struct launchSettings {
    std::string serverBase = serverBaseAddress;
    std::optional<std::string> installFolder; // unset: appDir()
    documentTrust trust = builtInTrust();
};
launchSettings& startSettings();

} // namespace sorvan
