#!/bin/sh
# team-demo.sh [PORT]: the gateway for a team, on one machine. Builds what is missing, starts
# three simulated BMCs as a rack behind one gateway on 127.0.0.1:PORT (default 5900) with two
# accounts, alice (operate) and bob (power), each session audited and recorded, and prints
# the URL, the two log-ins, and where the audit log and the recordings are. The passwords
# are made for this run and printed once (TEAM_DEMO_ASK=1: typed at the terminal instead);
# the users file holds only their hashes. Ctrl+C stops everything and removes the run's folder.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
gwport=${1:-5900}
build=$root/build
if [ ! -x "$build/corvane-gateway" ] || [ ! -x "$build/bmcsim" ]; then
  "$root/scripts/setup.sh"
  "$root/scripts/build.sh" "$build"
fi
gw=$build/corvane-gateway
dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-team-demo.XXXXXX")
chmod 700 "$dir"
pids=""
gwpid=""
cleanup() {
  for p in $gwpid $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
umask 077  # password and users files: the gateway refuses files others can read or change

# A random password (hex, 12 characters), or one typed at the terminal.
password_for() {
  if [ "${TEAM_DEMO_ASK:-0}" = 1 ]; then
    printf 'team-demo: password for %s: ' "$1" >/dev/tty
    stty -echo </dev/tty
    IFS= read -r pw </dev/tty || pw=""
    stty echo </dev/tty
    echo >/dev/tty
    [ -n "$pw" ] || { echo "team-demo: an empty password" >&2; exit 1; }
    printf '%s' "$pw"
  else
    od -An -N6 -tx1 /dev/urandom | tr -d ' \n'
  fi
}

# The rack: three simulators, each with a BMC password of its own.
. "$root/tests/lib/sim.sh"
: >"$dir/rack.txt"
for n in 1 2 3; do
  od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$dir/bmc$n.pw"
  enc=ast2100
  [ "$n" = 2 ] && enc=hermon
  BMCSIM_PASSWORD=$(cat "$dir/bmc$n.pw") start_sim "$dir/bmc$n.log" --listen 127.0.0.1 --user operator \
    --encoding "$enc" --cursor >&2
  pids="$pids $simpid"
  echo "bmc$n 127.0.0.1:$port operator $dir/bmc$n.pw" >>"$dir/rack.txt"
done

# The accounts: the gateway hashes each password (read from its standard input).
alice=$(password_for alice)
bob=$(password_for bob)
printf '%s\n' "$alice" | "$gw" --hash-password alice:operate >"$dir/users.txt"
printf '%s\n' "$bob" | "$gw" --hash-password bob:power >>"$dir/users.txt"

# VNC clients (vncviewer) log in with this password; browsers with the accounts.
od -An -N4 -tx1 /dev/urandom | tr -d ' \n' >"$dir/client.pw"
mkdir "$dir/recordings"
start_listening "$dir/gateway.log" "$gw" --rack "$dir/rack.txt" --users "$dir/users.txt" \
  --client-password-file "$dir/client.pw" \
  --audit "$dir/audit.log" --no-audit-syslog --record-dir "$dir/recordings" --listen "127.0.0.1:$gwport" >&2
gwpid=$listen_pid gwport=$listen_port  # the one it took when asked for 0
# Up once every console's gateway has logged in to its BMC.
wait_count "$dir/gateway.log" "logged in to the BMC" 3 30 ||
  { cat "$dir/gateway.log" >&2; echo "team-demo: the rack did not log in to its BMCs" >&2; exit 1; }
echo "team-demo: open http://127.0.0.1:$gwport/ in a browser"
if [ "${TEAM_DEMO_ASK:-0}" = 1 ]; then
  echo "team-demo: log in as alice (operate: keys, no power) or bob (power), with the passwords you typed"
else
  echo "team-demo: log in as alice (operate: keys, no power), password $alice"
  echo "team-demo:          or bob (power: keys and power), password $bob"
fi
echo "team-demo: the audit log: $dir/audit.log   the recordings: $dir/recordings/ (and Recordings on each console's page)"
echo "team-demo: Ctrl+C stops the rack and removes $dir"
wait "$gwpid"
