#!/usr/bin/env bash
# Prepares the Windows x86-64 cross-build: MinGW-w64 and Wine from Debian, and the launcher's
# dependencies (GLFW, Dear ImGui, libcurl, libsodium, GoogleTest) built for x86_64-w64-mingw32
# from Debian's source packages by scripts/windows-deps.sh into a prefix cached outside the clone,
# keyed by the package versions and that recipe, so that a second run only checks and prints it.
#
# Usage: scripts/setup-windows.sh        prints the dependency prefix as its last line on stdout
# Environment: SORVAN_MINGW_CACHE (default /var/cache/sorvan-mingw, or ~/.cache/sorvan-mingw
# when not root), SORVAN_JOBS (default 2), SORVAN_SETUP_DRY_RUN=1 (only print which packages
# would be installed, then stop).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  cache=${SORVAN_MINGW_CACHE:-/var/cache/sorvan-mingw}
else
  cache=${SORVAN_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/sorvan-mingw}
fi
jobs=${SORVAN_JOBS:-2}
apt=("${sorvan_apt[@]}")
export DEBIAN_FRONTEND=noninteractive

say() { printf '[setup-windows] %s\n' "$*" >&2; }

# ---------------------------------------------------------------------------------------------
# Debian packages
packages=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine64 wine libgl1 libgl1-mesa-dri libxrandr2 libxcursor1 libxi6 libxinerama1 libxrender1
  libxxf86vm1 libxcomposite1 libxfixes3 libgnutls30
  cmake ninja-build make autoconf automake libtool dpkg-dev file icoutils xvfb xauth x11-utils xdotool imagemagick minisign
  libboost1.81-dev libstb-dev fonts-noto-cjk fonts-dejavu-core unicode-data
  nginx-light openssl ca-certificates
)

sorvan_install_packages "${packages[@]}"
[ "${SORVAN_SETUP_DRY_RUN:-0}" != 1 ] || exit 0

# ---------------------------------------------------------------------------------------------
# Source entries: mirror every Debian "deb" entry as "deb-src" when none exists yet.
have_deb_src() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
if ! have_deb_src; then
  say "adding deb-src entries"
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    grep -q 'debian' "$f" || continue
    # deb822 stanzas: keep only those that carry Debian's own archives
    awk 'BEGIN{RS=""; ORS="\n\n"} /Types:[^\n]*deb/ && /debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ ! -s "$tmp" ] && [ -f /etc/apt/sources.list ]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^([[:space:]]*)deb[[:space:]]/\1deb-src /' >"$tmp.list" || true
    [ -s "$tmp.list" ] && "${sorvan_sudo[@]}" install -m 644 "$tmp.list" /etc/apt/sources.list.d/sorvan-deb-src.list
    rm -f "$tmp.list"
  else
    "${sorvan_sudo[@]}" install -m 644 "$tmp" /etc/apt/sources.list.d/sorvan-deb-src.sources
  fi
  rm -f "$tmp"
  sorvan_apt_updated=0
  sorvan_apt_update
fi

# ---------------------------------------------------------------------------------------------
# Source packages: the .dsc names (hence the versions) decide the cache key.
sources=(glfw3 imgui curl googletest cpp-httplib libsodium)
# "<uri> <file name> <size> <hash>" for each file of each source package; apt picks the versions.
print_uris() { "${apt[@]}" source --print-uris -qq "${sources[@]}" 2>/dev/null | awk '$2 ~ /\.dsc$/ {print $2}'; }

declare -A dsc
uris=$(print_uris || true)
if [ "$(wc -l <<<"$uris")" -ne "${#sources[@]}" ]; then
  sorvan_apt_update
  uris=$(print_uris || true)
fi
for s in "${sources[@]}"; do
  d=$(grep -m1 "^${s}_" <<<"$uris" || true)
  [ -n "$d" ] || { say "no source package found for $s"; exit 1; }
  dsc[$s]=$d
done

recipe=$repo/scripts/windows-deps.sh
compiler_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
key=$( {
  for s in "${sources[@]}"; do echo "${dsc[$s]}"; done
  echo "$compiler_version"
  # the recipe's build steps without their comments, the toolchain, the ImGui build
  grep -v '^[[:space:]]*#' "$recipe"
  cat "$repo/cmake/toolchain-mingw64.cmake" "$repo/cmake/imgui-mingw/CMakeLists.txt"
} | sha256sum | cut -c1-16)
prefix=$cache/$key

# Prefixes of earlier recipes or package versions go once unused for a week (a build folder
# configured against one keeps working until then).
mkdir -p "$cache"
find "$cache" -mindepth 2 -maxdepth 2 -name .complete -mtime +7 | while read -r old; do
  [ "$(dirname "$old")" = "$prefix" ] || rm -rf "$(dirname "$old")"
done

if [ -f "$prefix/.complete" ]; then
  touch "$prefix/.complete"
  say "dependencies ready in $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache/src"
for s in "${sources[@]}"; do
  if [ ! -f "$cache/src/${dsc[$s]}" ]; then
    say "fetching the source of $s (${dsc[$s]})"
    version=${dsc[$s]#*_}; version=${version%.dsc}
    (cd "$cache/src" && "${apt[@]}" -o APT::Sandbox::User=root source --download-only -qq "$s=$version" >&2)
  fi
done

pairs=()
for s in "${sources[@]}"; do pairs+=("$s=${dsc[$s]}"); done
SORVAN_JOBS=$jobs bash "$recipe" "$prefix" "$cache/work-$key" "$cache/src" "${pairs[@]}"
touch "$prefix/.complete"
echo "$prefix"
