#!/usr/bin/env bash
# Installs every Debian package the Linux build, the tests, the benchmarks and the demo need.
# Idempotent: packages already present are left alone; the package lists are refreshed only when
# something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libglfw3-dev libimgui-dev libstb-dev libfontconfig-dev
  fonts-noto-cjk fonts-dejavu-core
  libcurl4-openssl-dev libssl-dev zlib1g-dev libboost1.81-dev libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool x11-utils imagemagick librsvg2-bin
  python3 nginx-light curl procps time minisign
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi
