#!/bin/sh
# Builds everything and runs the viewer against the bundled BMC simulator.
set -e
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/scripts/demo.sh" "$root/build" "$@"
