#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the product
# need. Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ca-certificates openssl util-linux procps iproute2
  libgtest-dev libgmock-dev
  libboost-dev libboost-filesystem-dev libboost-thread-dev libboost-system-dev
  libwebsocketpp-dev libssl-dev libcurl4-openssl-dev liblog4cplus-dev
  libminizip-dev zlib1g-dev libglib2.0-dev libgtk-3-dev libnotify-dev libproxy-dev
  libproxy1-plugin-webkit
  clang libclang-rt-14-dev
  python3 curl
  # The transfer benchmark's reference HTTPS server (bench/transfer_bench runs its own).
  nginx-light
  chromium libnss3-tools lintian
  libx11-dev xvfb xauth dbus dbus-x11 python3-dbusmock xdotool x11-utils
  desktop-file-utils shared-mime-info libreoffice-writer xclip unzip systemd
  gir1.2-atspi-2.0 at-spi2-core python3-gi gir1.2-gtk-3.0 dbus-bin openbox
  # The demo's plain text editor (Notes.txt); Report.odt opens in LibreOffice Writer.
  l3afpad
  # The Windows installer is built with wixl and its tables read with msitools.
  wixl msitools
)
# The browser test runs on Node.js 18 or later. A machine that already has a
# Node.js with npm keeps it (a foreign nodejs package conflicts with Debian's
# npm); otherwise both come from Debian.
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# nginx is here only for the benchmark, which starts an instance with its own
# configuration: the system service that installing the package may have started
# (a web server on port 80) is stopped and not started again at boot.
if [[ " ${missing[*]-} " == *" nginx-light "* ]] && command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
fi
