#!/bin/sh
# Installs whatever the build, the demo and the tests need and is missing. Idempotent;
# quick when everything is present.
set -e
PKGS="build-essential cmake clang libclang-rt-14-dev openjdk-17-jdk-headless junit5 \
libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libxtst-dev xvfb x11-xserver-utils xdotool \
libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs libssl-dev console-setup-linux \
python3 procps libcli11-dev"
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
