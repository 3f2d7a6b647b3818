// Every text the player can see, each written once here: the window's title, the status line, the
// progress caption, the settings dialog and the contexts of the errors that reach the status line.
// Work in progress ends with "…"; a warning or failure begins with the warning mark. Sections:
//   windowText    the window's title
//   statusText    the status line
//   progressText  the caption beneath the progress bar
//   settingsText  the settings dialog
//   errorText     contexts and causes of the errors that the status line shows
#pragma once

#include <cstddef>
#include <string>

namespace sorvan {

namespace windowText {
inline constexpr const char* title = "소르반 — SORVAN";
} // namespace windowText

namespace statusText {

// At start-up: while the server information is asked for, and once it has come or not.
inline constexpr const char* loadingServerInfo = "서버 정보를 불러오는 중…";
inline constexpr const char* serverInfoFailed = "서버 정보를 불러오지 못했습니다.";
inline constexpr const char* welcome = "소르반에 오신 것을 환영합니다.";

// A press of the start button.
inline constexpr const char* connecting = "서버에 접속 중입니다…";
inline constexpr const char* gameStarting = "게임을 실행합니다.";
inline constexpr const char* cannotConnect = "⚠ 서버에 연결할 수 없습니다.\n잠시 후 다시 시도해주세요.";
inline constexpr const char* otherLauncherUpdating = "⚠ 다른 런처가 업데이트 중입니다.\n끝난 뒤 다시 시도해주세요.";
inline constexpr const char* updateCheckFailed = "⚠ 업데이트 확인 실패 — 현재 버전으로 실행합니다.";
// Put before a failure's own text.
inline constexpr const char* warningMark = "⚠ ";

// The update pass.
inline constexpr const char* checkingForUpdates = "업데이트 확인 중…";
inline constexpr const char* upToDate = "최신 버전입니다.";

// Download `index` (from 1) of `count`.
inline std::string downloadingUpdate(std::size_t index, std::size_t count)
{
    return "업데이트 다운로드 " + std::to_string(index) + "/" + std::to_string(count) + "…";
}

// All `count` downloads done.
inline std::string updateDone(std::size_t count)
{
    return "업데이트 완료 (" + std::to_string(count) + "개) — 실행합니다.";
}

// A full check (the settings dialog's button, or by itself after a pass found a file changed
// behind the index's back): every listed file read again.
inline constexpr const char* fullCheckRunning = "전체 파일 검사 중…";
inline constexpr const char* fullCheckAfterChange = "바뀐 파일이 발견되어 전체 파일을 검사합니다…";
inline constexpr const char* fullCheckDone = "파일 검사 완료 — 모든 파일이 정상입니다.";
inline constexpr const char* fullCheckFailed = "⚠ 파일 검사 실패 — 잠시 후 다시 시도해주세요.";

// A full check that fetched `count` files again.
inline std::string fullCheckRepaired(std::size_t count)
{
    return "파일 검사 완료 — 파일 " + std::to_string(count) + "개를 복구했습니다.";
}

} // namespace statusText

namespace progressText {
// Between the caption's parts.
inline constexpr const char* separator = " · ";
// Before the current file's bytes and before the whole pass's, when several files are stale.
inline constexpr const char* filePrefix = "파일 ";
inline constexpr const char* allPrefix = "전체 ";
// Before the bytes the pass did not have to fetch: taken from the old copy of a file, or from a
// download an earlier pass began.
inline constexpr const char* reusedPrefix = "재사용 ";

// "약 14초 남음", "약 2분 5초 남음", "약 12분 남음", "약 1시간 5분 남음": a part is left out when it is 0
// (seconds are not shown from ten minutes on).
inline std::string timeLeft(long long hours, long long minutes, long long seconds)
{
    std::string text = "약 ";
    if (hours)
        text += std::to_string(hours) + "시간 ";
    if (minutes)
        text += std::to_string(minutes) + "분 ";
    if (seconds)
        text += std::to_string(seconds) + "초 ";
    return text + "남음";
}
} // namespace progressText

namespace settingsText {
inline constexpr const char* title = "설정";
inline constexpr const char* modeHeading = "실행 모드";
inline constexpr const char* windowMode = "창 모드";
inline constexpr const char* fullScreen = "전체 화면";
inline constexpr const char* modeHint = "창 크기는 게임 안에서 조절됩니다.";
inline constexpr const char* checkHeading = "파일 검사";
inline constexpr const char* fullCheck = "전체 파일 검사";
inline constexpr const char* checkHint = "모든 게임 파일을 다시 읽고 손상된 파일을 받습니다.";
inline constexpr const char* close = "닫기";
} // namespace settingsText

namespace errorText {
// The server information came without the game server's address.
inline constexpr const char* noAddressInServerInfo = "응답에 ip/port 없음";
inline constexpr const char* serverInfoUnavailable = "서버 정보를 가져올 수 없습니다";
inline constexpr const char* clientNotFound = "리니지 실행파일(linbin.exe / lin.bin)을 찾을 수 없습니다";
inline constexpr const char* clientStartFailed = "리니지 실행 실패";
// A downloaded file whose bytes are not the listed ones.
inline constexpr const char* digestMismatch = "해시 불일치";
} // namespace errorText

} // namespace sorvan
