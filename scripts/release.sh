#!/usr/bin/env bash
# The server operator's release: the launcher for players and the manifest tool, built for one
# launcher server into dist/:
#   sorvan-launcher.exe   Windows launcher for the players (static, the host and chat address built in)
#   sorvan-launcher       the same launcher for Debian Linux
#   sorvan-manifest       the manifest tool for the server (Linux), and sorvan-manifest.exe
#   SHA256SUMS            their digests (check with: cd dist && sha256sum -c SHA256SUMS)
# Reproducible: the same commit and options give the same bytes in any folder and at any time.
#
# Usage: scripts/release.sh --host HOST [--chat-url URL] [--version TEXT] (--public-key KEY [--not-before TIME] | --unsigned)
#   --host        the launcher server's host name or IPv4 address (the launcher asks http://HOST:8088)
#   --chat-url    the chat-group invitation that the 고객센터 link opens (default: the build's own)
#   --public-key  passed on to both builds as SORVAN_SIGNING_PUBLIC_KEY (see README, Signing)
#   --not-before  the floor: documents signed before TIME (unix seconds, or "now") are refused
#                 even by a new installation (SORVAN_SIGNED_NOT_BEFORE); sign them again after it
#   --unsigned    build without a key: the launcher then takes any document on the path
#   --version     the release's version, which `--version` and the log's first line show
#                 (default: the project's version and the commit, "1.0.0+g<commit>")
# Environment: SORVAN_JOBS (default 2). Build folders: build-release/linux, build-release/windows.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/programs.sh"

cd "$(dirname "$0")/.."
repo=$(pwd)
say() { printf '[release] %s\n' "$*" >&2; }
usage() { sed -n '2,/^# Environment/{s/^# \{0,1\}//;p}' "$0" >&2; exit "${1:-2}"; }

host= chat= key= have_chat=0 have_key=0 unsigned=0 floor= version=
while (($#)); do
  case $1 in
    --host) host=${2-}; shift 2 || usage ;;
    --chat-url) chat=${2-}; have_chat=1; shift 2 || usage ;;
    --public-key) key=${2-}; have_key=1; shift 2 || usage ;;
    --not-before) floor=${2-}; shift 2 || usage ;;
    --unsigned) unsigned=1; shift ;;
    --version) version=${2-}; shift 2 || usage ;;
    -h | --help) usage 0 ;;
    *) say "unknown argument: $1"; usage ;;
  esac
done
[ -n "$host" ] || { say "--host is required"; usage; }
# Built into "http://HOST:8088": a host name or an IPv4 address, nothing else.
[[ $host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] || { say "not a host name: $host"; exit 2; }
# Both end up inside C++ string literals and CMake lists.
for option in "--chat-url $chat" "--public-key $key" "--version $version"; do
  if [[ ${option#* } =~ [[:space:]\"\\\;] ]]; then
    say "${option%% *} holds a blank, a quote, a backslash or a semicolon"
    exit 2
  fi
done
if ((have_chat)) && [[ ! $chat =~ ^https?://[^/]+ ]]; then
  say "--chat-url is not an http(s) address: $chat"
  exit 2
fi
if ((have_key)) && [ -z "$key" ]; then
  say "--public-key is empty"
  exit 2
fi
if ((have_key && unsigned)); then
  say "--public-key and --unsigned exclude each other"
  exit 2
fi
if ((!have_key && !unsigned)); then
  say "--public-key is required: a release takes only documents signed with your key (README, Signing)."
  say "To build one that takes any document all the same, say --unsigned."
  exit 2
fi
if [ -n "$floor" ]; then
  ((have_key)) || { say "--not-before needs --public-key"; exit 2; }
  [ "$floor" = now ] && floor=$(date +%s)
  [[ $floor =~ ^[1-9][0-9]{0,11}$ ]] || { say "--not-before is not a unix time in seconds or \"now\": $floor"; exit 2; }
fi
if ((unsigned)); then
  say "UNSIGNED: this launcher takes server.json and the manifest from whoever answers on the way."
  say "Anyone on the path between a player and your server (a shared network, a provider) can replace"
  say "the game client with a program of their own, which the launcher then starts, or send the"
  say "player to another game server."
fi

jobs=${SORVAN_JOBS:-2}
t0=$SECONDS

say "checking the build dependencies"
bash scripts/setup.sh
prefix=$(bash scripts/setup-windows.sh | tail -n1)
t_setup=$((SECONDS - t0))

# Anything that still asks the clock (compilers, the resource compiler) gets the commit's time.
SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || echo 1)
export SOURCE_DATE_EPOCH

settings=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVAN_REPRODUCIBLE=ON -DSORVAN_BUILD_TESTS=OFF
  "-DSORVAN_SERVER_HOST=$host")
((have_chat)) && settings+=("-DSORVAN_CHAT_INVITE_URL=$chat")
((have_key)) && settings+=("-DSORVAN_SIGNING_PUBLIC_KEY=$key")
[ -n "$floor" ] && settings+=("-DSORVAN_SIGNED_NOT_BEFORE=$floor")
settings+=("-DSORVAN_VERSION=$version")

build() { # folder, extra cmake arguments...
  local dir=$1
  shift
  # A fresh cache each time: a setting left out now must not survive from an earlier release.
  rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  mkdir -p "$dir"
  cmake -S . -B "$dir" "${settings[@]}" "$@" >"$dir/configure.log" 2>&1 ||
    { tail -n 40 "$dir/configure.log" >&2; return 1; }
  ninja -C "$dir" -j"$jobs" sorvan-launcher sorvan-manifest
}

say "building for Linux (build-release/linux)"
build build-release/linux
say "building for Windows (build-release/windows)"
build build-release/windows -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/toolchain-mingw64.cmake" \
  -DSORVAN_MINGW_PREFIX="$prefix"
t_build=$((SECONDS - t0 - t_setup))

rm -rf dist
mkdir dist
for system in linux windows; do
  for program in sorvan-launcher sorvan-manifest; do
    cp "$(sorvan_program "build-release/$system" "$program")" dist/
  done
done
(cd dist && sha256sum sorvan-launcher.exe sorvan-launcher sorvan-manifest sorvan-manifest.exe >SHA256SUMS)

say "launcher server http://$host:8088$( ((have_chat)) && echo ", chat $chat")"
if ((unsigned)); then
  say "unsigned: anyone on the path can replace the client"
else
  say "signed with $key$([ -n "$floor" ] && echo "; documents signed before $floor are refused (to rebuild these bytes: --not-before $floor)")"
fi
say "setup ${t_setup} s, build ${t_build} s; in $repo/dist:"
(cd dist && ls -l sorvan-launcher.exe sorvan-launcher sorvan-manifest sorvan-manifest.exe SHA256SUMS | awk '{print "  " $5 "\t" $9}' >&2)
cat dist/SHA256SUMS
