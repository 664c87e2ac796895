#!/usr/bin/env bash
# Installs (idempotently) every Debian package the program and its tests need.
# Usage: scripts/install-deps.sh [--tests | --bench | --package]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format ccache
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev libjpeg-dev
  zlib1g-dev libfreetype-dev libharfbuzz-dev
  libcurl4-openssl-dev nlohmann-json3-dev libicu-dev libssl-dev
  libsecret-1-dev libzip-dev libpugixml-dev libmicrohttpd-dev libseccomp-dev libspng-dev libwebp-dev
  libtiff-dev prometheus-cpp-dev
  antiword chromium gnome-keyring dbus dbus-x11 ca-certificates
)
# prometheus brings promtool, which checks the text of /metrics; on a host run by systemd the
# package also starts a Prometheus server (`systemctl disable --now prometheus` when unwanted).
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(googletest libgtest-dev libgmock-dev libcpp-httplib-dev openssl libsecret-tools curl
             python3 prometheus)
fi

# The benchmarks and their fixtures (bench/): pictures drawn by ImageMagick, nginx in front of
# replicas.
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(googletest libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev openssl
             libsecret-tools curl python3 imagemagick fonts-dejavu-core nginx)
fi

# Making and checking the Debian package (scripts/package.sh, scripts/package-check.sh).
if [[ "${1:-}" == "--package" ]]; then
  packages+=(debhelper dpkg-dev fakeroot lintian desktop-file-utils man-db mmdebstrap
             iproute2 util-linux curl python3)
fi

# Node.js (with npm) drives the browser tests; take Debian's only when none is present.
if [[ "${1:-}" == "--tests" ]] && ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
