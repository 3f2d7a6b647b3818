// Game launch: the server information, the installation folder, the client, "ddraw.ini",
// the start sequence and the announcement task.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "config.h"
#include "result.h"
#include "serverinfo.h"
#include "signature.h"

namespace sorvan {

class httpSession;

inline constexpr std::chrono::seconds serverInfoTimeLimit{9};

// Fetches and checks the server information document; with a key in `trust`, only a signed one;
// through `session`'s connection when given.
result<serverInfo> fetchServerInfo(const std::string& address,
                                   std::chrono::milliseconds limit = serverInfoTimeLimit,
                                   const documentTrust& trust = builtInTrust(), httpSession* session = nullptr);

// The announcement task's body: shows the announcement, the welcome text or the failure text.
void loadAnnounce();

// True from an accepted start press until its task ends.
extern std::atomic<bool> launching;
// True for window mode, false for full-screen mode.
extern std::atomic<bool> windowedMode;

std::string appDir();
std::string findLineageExe(const std::string& folder);
void setDdrawMode(const std::string& path, bool windowed);

void onStart();
// The start sequence. Its error is of kind noServerInfo when the server information could not be
// had, and busy when another launcher is updating the folder; the start task's text follows the kind.
status doStart();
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
launchSettings& launchSettingsForTests();

} // namespace sorvan
