#!/usr/bin/env bash
# Installs every Debian package the Linux build, the tests, the benchmarks and the demo need.
# Idempotent: packages already present are left alone; the package lists are refreshed only when
# something is missing. SORVAN_SETUP_DRY_RUN=1 only prints what would be installed.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

packages=(
  build-essential cmake ninja-build pkg-config git
  libglfw3-dev libimgui-dev libstb-dev libfontconfig-dev
  fonts-noto-cjk fonts-dejavu-core
  libcurl4-openssl-dev libssl-dev zlib1g-dev libboost1.81-dev libsodium-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdotool x11-utils imagemagick librsvg2-bin
  python3 nginx-light openssl ca-certificates varnish squid iproute2 curl procps time minisign unicode-data
  clang libclang-rt-14-dev clang-format
)

sorvan_install_packages "${packages[@]}"
