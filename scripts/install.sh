#!/bin/sh
# install.sh [PREFIX | --deb]: on Debian 12, as root: installs what the build needs, builds
# into build/, and installs into PREFIX (default /usr/local), or with --deb makes the Debian
# package (cpack -G DEB) and installs it with apt, which also brings its run-time packages.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
if [ "${1:-}" = "--deb" ]; then
    (cd "$root/build" && cpack -G DEB)
    deb=$(ls -t "$root"/build/corvane-console_*.deb | head -1)
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get install -y "$deb"
else
    cmake --install "$root/build" --prefix "${1:-/usr/local}"
fi
