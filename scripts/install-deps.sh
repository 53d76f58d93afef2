#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing need.
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  # back end
  libsqlite3-dev libicu-dev libssl-dev libsodium-dev libcurl4-openssl-dev libboost-dev
  nlohmann-json3-dev zlib1g-dev libzstd-dev libbrotli-dev libzip-dev libarchive-dev
  libjpeg62-turbo-dev libpng-dev libwebp-dev libgif-dev libfreetype-dev libmupdf-dev libjbig2dec0-dev libopenjp2-7-dev libgumbo-dev libmujs-dev libmecab-dev
  # platform layer
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver libsecret-1-dev libudev-dev libmtp-dev
  libavcodec-dev libavformat-dev libespeak-ng-dev libfontconfig-dev libglib2.0-dev
  # running under X and testing
  xvfb xauth dbus-x11 chromium python3 python3-yaml qpdf python3-brotli live-manual-epub ubuntu-packaging-guide-epub pandoc epubcheck
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Front-end packages: reinstall only when the lock file changed since the last install.
if [ -f web/package-lock.json ]; then
  stamp=web/node_modules/.zb-lock-stamp
  if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
    cp web/package-lock.json "$stamp"
  fi
fi
