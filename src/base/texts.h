// The texts that the launcher shows on its status line, each written once here. Work in progress
// ends with "…"; a warning or failure begins with the warning mark.
#pragma once

#include <cstddef>
#include <string>

namespace sorvan::statusText {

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

} // namespace sorvan::statusText
