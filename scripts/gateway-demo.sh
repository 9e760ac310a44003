#!/bin/sh
# gateway-demo.sh [PORT]: builds what is missing, starts the bundled BMC simulator and the
# gateway in front of it on 127.0.0.1:PORT (default 5910; its page on the next port), and
# prints the URL to open in a browser and the password to give there (also for any VNC client
# on PORT).
# Passwords are generated for this run and travel only through files and the environment.
# Ctrl+C stops both.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
gwport=${1:-5910}
build=$root/build
if [ ! -x "$build/corvane-gateway" ] || [ ! -x "$build/bmcsim" ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" "$build"
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvane-gateway-demo.XXXXXX")
chmod 700 "$tmp"
simpid=""
gwpid=""
cleanup() {
  [ -n "$gwpid" ] && kill "$gwpid" 2>/dev/null || true
  [ -n "$simpid" ] && kill "$simpid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

umask 077  # the password files: the gateway refuses files others can read
od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$tmp/bmc.pw"
# VNC authentication uses the first 8 characters of a password.
od -An -N4 -tx1 /dev/urandom | tr -d ' \n' >"$tmp/client.pw"
. "$root/tests/lib/sim.sh"
BMCSIM_PASSWORD=$(cat "$tmp/bmc.pw") start_sim "$tmp/bmcsim.log" --listen 127.0.0.1 --user operator \
  --encoding ast2100 --cursor --overlay 1 >&2
start_listening "$tmp/gateway.log" "$build/corvane-gateway" --host 127.0.0.1 --port "$port" --user operator \
  --password-file "$tmp/bmc.pw" --client-password-file "$tmp/client.pw" --listen "127.0.0.1:$gwport" >&2
gwpid=$listen_pid gwport=$listen_port  # the one it took when asked for 0
wait_line "$tmp/gateway.log" "logged in" 30 "$gwpid" ||
  { cat "$tmp/gateway.log" >&2; echo "gateway-demo: the gateway did not log in" >&2; exit 1; }
# The page has a port of its own, named by the gateway's "web page on" line.
url=$(sed -n 's/.*: web page on \(http[^ ]*\)$/\1/p' "$tmp/gateway.log" | head -n 1)
echo "gateway-demo: open $url in a browser"
echo "gateway-demo: password: $(cat "$tmp/client.pw")   (VNC clients: vncviewer 127.0.0.1::$gwport)"
echo "gateway-demo: Ctrl+C stops the gateway and the simulator"
wait "$gwpid"
