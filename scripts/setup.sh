#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test. Idempotent; run as root
# (or with sudo available).
set -euo pipefail

packages=(
  # build (libgtk-3-dev also brings gtk+-unix-print-3.0, the print dialog's)
  g++ cmake make pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev nlohmann-json3-dev libenchant-2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the bundled interpreter links to the system's
  python3
  # fuzzing
  clang libclang-rt-14-dev libpcre2-dev
  # spelling dictionaries, which the spelling tests need (the package recommends one; German
  # for checking in two languages at once)
  hunspell-en-us hunspell-de-de
  # real-window tests and the desktop side
  xvfb xauth xdotool imagemagick dbus desktop-file-utils libglib2.0-bin x11-utils
  # a window manager, for the tests of the window's maximized and full-screen state
  openbox
  # controls found through the accessibility tree
  python3-pyatspi at-spi2-core
  # the real window driven through WebDriver
  webkit2gtk-driver python3-selenium
  # the drop tests' drag source, a small GTK program
  python3-gi gir1.2-gtk-3.0
  # the Wayland lane: a headless compositor and its screenshot tool
  weston
  # the Debian package: building, checking, and the desktop's tools the package test uses
  dpkg-dev fakeroot file lintian appstream xdg-utils libgtk-3-bin
  # a decimal-comma locale, made by a test into a private LOCPATH
  locales
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
