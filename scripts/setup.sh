#!/bin/sh
# Installs whatever the build, the demo and the tests need and is missing. Idempotent;
# quick when everything is present.
set -e
PKGS="build-essential cmake clang libclang-rt-14-dev clang-format openjdk-17-jdk-headless junit5 \
libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libxtst-dev xvfb x11-xserver-utils xdotool \
libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libssl-dev console-setup-linux \
python3 python3-cryptography procps pkg-config libpicocli-java libxkbcommon-dev xkb-data \
tesseract-ocr tesseract-ocr-eng libtesseract-dev \
libvncserver-dev zlib1g-dev libcrypt-dev libcli11-dev chromium novnc tigervnc-viewer gvncviewer nodejs \
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg zsh openbox"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "setup: installing$missing"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q || true
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi

# The browser tests drive Debian's chromium with puppeteer-core from npm (24: the last for
# Node 20), kept outside the repository.
NODE_DIR=${CORVANE_NODE_DIR:-/var/cache/corvane/node}
if [ ! -f "$NODE_DIR/node_modules/puppeteer-core/package.json" ] && command -v npm >/dev/null; then
  echo "setup: installing puppeteer-core into $NODE_DIR"
  mkdir -p "$NODE_DIR"
  (cd "$NODE_DIR" && [ -f package.json ] || echo '{"private": true}' >package.json)
  (cd "$NODE_DIR" && npm install --no-audit --no-fund --silent puppeteer-core@24) ||
    echo "setup: puppeteer-core could not be installed; the browser tests will be skipped"
fi
