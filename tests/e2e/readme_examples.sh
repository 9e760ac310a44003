#!/bin/sh
# The README's examples as tests: every command line of its sh blocks runs as written
# (tests/e2e/readme_examples.py says which are checked in a bounded form and why), with the
# simulator standing in for bmc1, 10.0.0.17 and the README's profiles. A README change that
# breaks an example fails here, naming its line.
# Usage: readme_examples.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
need_built "$build/bmcsim" "$build/corvane" "$build/corvane.jar" "$build/libcorvaneconsole.so"
need_programs java python3 bash Xvfb
start_xvfb
# The README's placeholder password "..." is the simulator's.
# The set-up scene: the README's script example runs on its profiles too.
BMCSIM_PASSWORD=... start_sim "$tmp/sim2.log" --user admin --scene setup --encoding hermon
port2=$port
track "$simpid"
BMCSIM_PASSWORD=... start_sim "$tmp/sim.log" --user admin --scene setup --encoding ast2100 --cursor
box=$tmp/box
mkdir -p "$box/work" "$box/bin" "$box/home/.config/corvane"
# The working folder looks like the clone (the README's paths are relative to it), with this
# test's build as build/.
ln -s "$build" "$box/work/build"
for f in "$root"/*; do [ -e "$box/work/${f##*/}" ] || ln -s "$f" "$box/work/${f##*/}"; done
for p in corvane corvane-gateway; do [ -e "$build/$p" ] && ln -s "$build/$p" "$box/bin/$p"; done
(
    umask 077
    for f in .bmc1-pw .console-pw .watch-pw .config/corvane/rack1.pw; do printf '...\n' >"$box/home/$f"; done
    # bmc1 and 10.0.0.17 are the simulator, rack1-bmc4 a second one; then the README's own
    # profiles, their address and port the simulator's.
    printf 'Host bmc1 10.0.0.17\n    HostName 127.0.0.1\n    Port %s\n' "$port" >"$box/home/.config/corvane/hosts"
    printf 'Host rack1-bmc4\n    HostName 127.0.0.1\n    Port %s\n' "$port2" >>"$box/home/.config/corvane/hosts"
    awk '/^```/{ if (inb) exit; if (prev ~ /names BMCs|ssh_config|refuse the file/) inb = 1; next } inb { print } { if (NF) prev = $0 }' \
        "$root/README.md" | sed "s/10\.0\.0\.17/127.0.0.1/; s/Port 5901/Port $port/" >>"$box/home/.config/corvane/hosts"
)
grep -q "^Host rack1-bmc3" "$box/home/.config/corvane/hosts" || fail "the README's profiles block was not found"
# The rack of the fleet examples: a BMC of the README's profiles and the second simulator.
printf 'rack1-bmc3\nrack1-bmc4\n' >"$box/work/rack1.txt"
python3 "$here/readme_examples.py" "$root/README.md" "$build" "$port" "$tmp/sim.log" "$box"
case $? in
0) ;;
77) [ "$fails" -eq 0 ] && exit 77 ;;
*) fails=$((fails + 1)) ;;
esac
exit $fails
