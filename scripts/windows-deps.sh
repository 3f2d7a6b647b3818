#!/usr/bin/env bash
# The Windows leg's dependency recipe: builds GLFW, Dear ImGui, libcurl, libsodium and GoogleTest
# for x86_64-w64-mingw32 from Debian's unpacked source packages into one prefix. Its build steps
# (comments aside) key the dependency cache, so only a change here rebuilds the libraries.
#
# Usage: scripts/windows-deps.sh PREFIX WORK SOURCES NAME=DSC...
#   PREFIX   the (empty) install prefix
#   WORK     a scratch folder, removed on success
#   SOURCES  the folder holding the downloaded source packages
#   NAME=DSC one per source package: glfw3, imgui, curl, googletest, cpp-httplib, libsodium
# Environment: SORVAN_JOBS (default 2). Run by scripts/setup-windows.sh.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
# Background builds get a process group of their own, so a failure can stop them whole.
set -m

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
prefix=$1 work=$2 sources=$3
shift 3
declare -A dsc
for pair in "$@"; do dsc[${pair%%=*}]=${pair#*=}; done
jobs=${SORVAN_JOBS:-2}
toolchain=$repo/cmake/toolchain-mingw64.cmake
export SORVAN_MINGW_PREFIX=$prefix

say() { printf '[setup-windows] %s\n' "$*" >&2; }

# Unpacks one source package into a fresh work folder and prints its path.
unpack() {
  local d=${dsc[$1]} out
  out=$work/$(basename "$d" .dsc)
  rm -rf "$out"
  dpkg-source --no-check -x "$sources/$d" "$out" >/dev/null
  echo "$out"
}

cross_build() { # name source-dir cmake-args...
  local name=$1 srcdir=$2 began=$SECONDS
  shift 2
  say "building $name"
  cmake -S "$srcdir" -B "$work/build-$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSORVAN_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$work/$name-configure.log" 2>&1 ||
    { tail -n 40 "$work/$name-configure.log" >&2; exit 1; }
  cmake --build "$work/build-$name" -j "$jobs" >"$work/$name-build.log" 2>&1 ||
    { tail -n 40 "$work/$name-build.log" >&2; exit 1; }
  cmake --install "$work/build-$name" >"$work/$name-install.log" 2>&1 ||
    { tail -n 40 "$work/$name-install.log" >&2; exit 1; }
  say "built $name in $((SECONDS - began)) s"
}

rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
start=$SECONDS

glfw_src=$(unpack glfw3)
imgui_src=$(unpack imgui)
curl_src=$(unpack curl)
gtest_src=$(unpack googletest)

# libcurl: HTTP and HTTPS only, Schannel, static zlib, threaded resolver. Its configure step is
# long and single-threaded, so it runs beside the other builds; if one of them fails, it is
# stopped too. Schannel trusts the system's own store: no CA bundle or folder is built in (left to
# itself, curl's configure writes in the build machine's, which Schannel ignores but the
# executable would carry, differing with the machine that built it).
cross_build curl "$curl_src" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=ON -DZLIB_USE_STATIC_LIBS=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
  -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON \
  -DENABLE_THREADED_RESOLVER=ON -DENABLE_UNICODE=ON &
curl_job=$!
trap 'kill -- -"$curl_job" 2>/dev/null || true' EXIT

# GLFW 3.3: static, no examples, tests or docs.
cross_build glfw "$glfw_src" -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF \
  -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF

# Dear ImGui: Debian's source carries only a Linux makefile; our own CMakeLists builds the core
# with the GLFW and OpenGL2 backends.
cross_build imgui "$repo/cmake/imgui-mingw" -DIMGUI_SOURCE_DIR="$imgui_src" -DSTB_INCLUDE_DIR=/usr/include/stb

# GoogleTest + GoogleMock.
cross_build googletest "$gtest_src" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON

# libsodium (Ed25519 and BLAKE2b for the signature checks): autotools, static, the minimal API
# (signatures and generic hashing are part of it), no stack protector (it would need libssp).
# Debian's source is the upstream tree without a generated configure script.
sodium_src=$(unpack libsodium)
began=$SECONDS
say "building libsodium"
(
  cd "$sodium_src"
  autoreconf -fi >"$work/libsodium-autoreconf.log" 2>&1 ||
    { tail -n 40 "$work/libsodium-autoreconf.log" >&2; exit 1; }
  ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix --prefix="$prefix" \
    --disable-shared --enable-static --enable-minimal --disable-ssp >"$work/libsodium-configure.log" 2>&1 ||
    { tail -n 40 "$work/libsodium-configure.log" >&2; exit 1; }
  make -j "$jobs" install >"$work/libsodium-build.log" 2>&1 ||
    { tail -n 40 "$work/libsodium-build.log" >&2; exit 1; }
) || exit 1
say "built libsodium in $((SECONDS - began)) s"

wait "$curl_job" || exit 1
trap - EXIT

# Header-only libraries, seen by the cross compiler through one -isystem folder of their own:
# never the host's whole /usr/include.
httplib_src=$(unpack cpp-httplib)
mkdir -p "$prefix/sysinclude"
cp "$httplib_src/httplib.h" "$prefix/sysinclude/httplib.h"
ln -sfn /usr/include/boost "$prefix/sysinclude/boost"
ln -sfn /usr/include/stb "$prefix/sysinclude/stb"

rm -rf "$work"
say "dependencies built in $((SECONDS - start)) s into $prefix"
