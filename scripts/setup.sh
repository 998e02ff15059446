#!/usr/bin/env bash
# Installs what Kelvory needs on Debian 12 (only what is missing; silent when nothing is), then
# configures and builds it in build/. Run as root on a fresh machine, or as a user with sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config ccache
  mold # links the test executables in a fraction of the time
  qt6-base-dev libqt6sql6-sqlite qcoro-qt6-dev
  qt6-image-formats-plugins # TIFF, WebP and TGA images: size, thumbnail and text
  libicu-dev libsecret-1-dev libsqlite3-dev libsystemd-dev libblkid-dev libzip-dev zlib1g-dev
  libtesseract-dev tesseract-ocr-eng libpoppler-qt6-dev
  libpoppler-private-dev # Poppler's text layout: which characters of a PDF one glyph stands for
  libjpeg62-turbo-dev # photos decoded in two bands at once, as Qt's decoder would decode them
  libavformat-dev libavcodec-dev libavutil-dev
  ca-certificates shared-mime-info fonts-dejavu-core
  dbus dbus-bin xvfb xauth gnome-keyring
  poppler-utils tesseract-ocr python3
  catdoc # old binary Word documents: text through a killable child process of kelvory-reader
  libseccomp-dev # the reader helper's system call filter (no sockets)
  libxcb1-dev # keeping windows out of the taskbar while "Show in Taskbar" is off
  adwaita-icon-theme libqt6svg6 # the symbols the views draw (symbolic SVG icons)
  # The desktop test: a real window manager under Xvfb, the accessibility bus and a driver that
  # finds widgets by role and name, keyboard input and screenshots.
  openbox at-spi2-core python3-pyatspi xdotool imagemagick
  xterm # the plan preview's desktop test: another application that has the keyboard focus
  python3-gi gir1.2-secret-1 # the desktop tests read and store the key in the keyring
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_type=${KELVORY_BUILD_TYPE:-RelWithDebInfo}
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi
cmake --build build --parallel "${KELVORY_JOBS:-$(nproc)}"
