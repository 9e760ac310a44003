#!/bin/sh
# A console nobody watches: once its first frame is in, the gateway asks the simulator for
# no more frames (the session stays logged in); a client that comes gets the picture and
# the frames flow again; once it leaves they stop again.
# Usage: gateway_idle.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] && [ -x "$probe" ] || skip "corvane-gateway or vncprobe not built (libvncserver-dev, libcli11-dev)"
start_bmc --encoding hermon --size 640x480 --animate frame --log-updates
start_gw
requests() { grep -c "update-request" "$tmp/sim.log"; }
# The requests stop; silence over time is the case here, so the test waits it out.
quiet() {
    a=$(requests)
    sleep 2
    [ "$(requests)" -eq "$a" ]
}
wait_until 10 quiet || fail "the unwatched console still asks for frames: $(requests) requests"
idle=$(requests)

# A viewer: a whole frame with the simulator's picture in it (not the released, black one).
probe "$tmp/client.pw" frame:"$tmp/f.ppm" pump:1000
[ $rc -eq 0 ] || fail "no frame for a viewer of an idle console: $out"
lit=$(python3 -c "
d = open('$tmp/f.ppm', 'rb').read()[-640 * 480 * 3:]
print(sum(1 for i in range(0, len(d), 301) if d[i]))")
[ "$lit" -gt 100 ] || fail "the viewer's first frame is black ($lit lit samples)"
[ "$(requests)" -gt $((idle + 5)) ] || fail "frames did not flow while watched: $idle then $(requests) requests"
wait_line "$tmp/gw.err" "client .* left" 5 || fail "the viewer did not leave"
wait_until 10 quiet || fail "frames still asked for after the viewer left"
finish
