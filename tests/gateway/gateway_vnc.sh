#!/bin/sh
# The gateway with libvncclient as the client: the picture of every video format, keys and
# pointer reaching the simulator, a resolution change, authentication (wrong, view-only,
# throttled), eight clients at once, a malformed message, power, BMC loss and SIGTERM.
# Usage: gateway_vnc.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
[ -x "$gw" ] && [ -x "$probe" ] || skip "corvane-gateway or vncprobe not built (libvncserver-dev, libcli11-dev)"
mkdir -p "$tmp/dump"

# LibVNCServer (GPL-2.0) stays in the gateway; the JNI library never links it.
if [ -e "$build/libcorvaneconsole.so" ] && command -v ldd >/dev/null; then
    ldd "$build/libcorvaneconsole.so" | grep -q "libvnc" && fail "the JNI library links LibVNCServer"
fi

# Command lines the gateway refuses before it serves anything.
echo SamePref-full >"$tmp/long.pw"
echo secret1 >"$tmp/same.pw"
chmod 600 "$tmp/long.pw" "$tmp/same.pw"
echo secret1 >"$tmp/open.pw"
chmod 644 "$tmp/open.pw"
# arguments | exit status | text on its error output
while IFS='|' read -r args want text; do
    # shellcheck disable=SC2086
    "$gw" $args >"$tmp/o.out" 2>"$tmp/o.err"; st=$?
    [ "$st" -eq "$want" ] || fail "'$args': status $st, want $want"
    grep -q -- "$text" "$tmp/o.err" "$tmp/o.out" || fail "'$args': no '$text' in: $(cat "$tmp/o.err")"
done <<TABLE
--host h --password-file $tmp/bmc.pw|1|--client-password-file is required
--host h --client-password-file $tmp/client.pw --password secret|1|password
--host h --password-file $tmp/bmc.pw --client-password-file $tmp/nothere|1|nothere
--host h --client-password-file $tmp/client.pw --password-file $tmp/bmc.pw --listen 1.2.3.4|1|--listen wants ADDR:PORT
--host h --client-password-file $tmp/client.pw --password-file $tmp/bmc.pw --tls-cert c.pem|1|go together
--rack $tmp/nothere --client-password-file $tmp/client.pw|1|nothere
--host h --client-password-file $tmp/client.pw --password-file $tmp/bmc.pw --tls-cert $tmp/bmc.pw --tls-key $tmp/bmc.pw|1|not a PEM certificate
--host h --client-password-file $tmp/long.pw --password-file $tmp/bmc.pw|1|reads only the first 8
--host h --client-password-file $tmp/client.pw --view-only-password-file $tmp/same.pw --password-file $tmp/bmc.pw|1|full control
--host h --client-password-file $tmp/open.pw --password-file $tmp/bmc.pw|1|bad permissions 0644
--host h --client-password-file $tmp/client.pw --password-file $tmp/open.pw|1|bad permissions 0644
--host h --client-password-file $tmp/client.pw --password-file $tmp/bmc.pw --tls-cert $tmp/nocert.pem --tls-key $tmp/bmc.pw|1|nocert.pem: No such file
--host h --client-password-file $tmp/client.pw --password-file $tmp/bmc.pw --web-listen nowhere|1|--web-listen wants
--help|0|--client-password-file
TABLE

# The BMC password from a FIFO: read whole up to its line end (the simulator wants "pw");
# a FIFO nobody writes leaves the gateway stoppable by SIGTERM.
start_bmc --encoding hermon --size 64x48 --animate none
mkfifo "$tmp/pw.fifo"
( sleep 0.3; printf 'p'; sleep 0.2; printf 'w\nmore\n' ) >"$tmp/pw.fifo" &
: >"$tmp/gw.log"  # emptied here: a reader must never see the last run's lines
"$gw" --host 127.0.0.1 --port "$simport" --password-file "$tmp/pw.fifo" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 >"$tmp/gw.log" 2>"$tmp/gw.err" &
gwpid=$!
wait_line "$tmp/gw.log" "logged in" 10 || fail "BMC password from a FIFO not read whole: $(cat "$tmp/gw.log" "$tmp/gw.err")"
stop_gw
"$gw" --host 127.0.0.1 --port "$simport" --password-file "$tmp/pw.fifo" --client-password-file "$tmp/client.pw" \
    --listen 127.0.0.1:0 >"$tmp/o.out" 2>&1 &
fifopid=$!
sleep 0.5
kill -TERM "$fifopid"
if ! wait_gone "$fifopid" 2; then fail "a FIFO without a writer held the gateway past SIGTERM"; kill -KILL "$fifopid"; fi
wait "$fifopid" 2>/dev/null
stop_sim

# Each format arrives as the simulator drew it, within that format's loss: a wrong row
# stride or byte order shows as a mean difference in the tens.
# format | encoder options | mean | peak
while IFS='|' read -r enc opts mean peak; do
    start_bmc --encoding $enc $opts --size 650x486 --animate none --dump "$tmp/dump"
    start_gw
    probe "$tmp/client.pw" frame:"$tmp/f.ppm" match:"$(last_dump)":$mean:$peak
    [ $rc -eq 0 ] || fail "$enc $opts: $out"
    stop_gw; stop_sim; rm -f "$tmp/dump"/*
done <<'TABLE'
ast2100||1|16
ast2100|--enc-opt subsampling=420|3|160
astjpeg||3|160
hermon||3|8
pilot3||3|32
yarkon||3|8
TABLE

# The BMC's cursor: in overlay mode its pattern becomes the client's cursor (the arrow of
# 12x19 with its body and outline opaque); without overlay it is in the picture and the
# client gets no visible cursor shape.
# overlay | cursor type | probe step | fewest opaque pixels
while IFS='|' read -r overlay type size opaque; do
    # shellcheck disable=SC2086
    start_bmc --encoding ast2100 --size 320x200 --animate none --cursor-type "$type" --overlay "$overlay"
    start_gw
    probe "$tmp/client.pw" pump:300 "$size"
    [ $rc -eq 0 ] || fail "cursor overlay $overlay $type: $out"
    got=$(echo "$out" | sed -n 's/^cursor .*, \([0-9]*\) opaque pixels$/\1/p' | tail -1)
    [ "${got:-0}" -ge "$opaque" ] || fail "cursor overlay $overlay $type: $got opaque pixels, want at least $opaque"
    stop_gw; stop_sim
done <<'TABLE'
1|mask|cursor:12x19|60
1|alpha|cursor:12x19|60
0|mask|nocursor|0
TABLE

# Clipboard text is typed only with --paste-as-keys.
start_bmc --encoding hermon --size 64x48 --animate none
start_gw
probe "$tmp/client.pw" pump:200 paste:Hi pump:300
grep -q "key down" "$tmp/sim.log" && fail "clipboard typed without --paste-as-keys"
stop_gw
start_gw --paste-as-keys
probe "$tmp/client.pw" pump:200 paste:Hi pump:300
got=$(grep -o "key down=[01] key=0x[0-9a-f]*" "$tmp/sim.log" | sed 's/key down=//; s/ key=0x0*/:/' | tr '\n' ' ')
[ "$got" = "1:e1 1:b 0:e1 0:b 1:c 0:c " ] || fail "pasted 'Hi' typed as '$got'"
stop_gw; stop_sim

# --host names a profile of the console tools' hosts file: address, port and password file
# come from there.
start_bmc --encoding hermon --size 64x48 --animate none
mkdir -p "$tmp/cfg/corvane"
printf 'Host sim-*\n    HostName 127.0.0.1\n    Port %s\n    PasswordFile %s\n' "$simport" "$tmp/bmc.pw" \
    >"$tmp/cfg/corvane/hosts"
chmod 600 "$tmp/cfg/corvane/hosts"
XDG_CONFIG_HOME="$tmp/cfg" start_listening -e "$tmp/gw.err" "$tmp/gw.log" "$gw" --host sim-1 \
    --client-password-file "$tmp/client.pw" --listen 127.0.0.1:0
gwpid=$listen_pid
wait_line "$tmp/gw.log" "logged in to the BMC at 127.0.0.1:$simport" || fail "no login through a profile: $(cat "$tmp/gw.log")"
stop_gw
chmod 666 "$tmp/cfg/corvane/hosts"
XDG_CONFIG_HOME="$tmp/cfg" "$gw" --host sim-1 --client-password-file "$tmp/client.pw" >"$tmp/o.out" 2>&1 &&
    fail "a hosts file others can change was used"
grep -q "bad permissions" "$tmp/o.out" || fail "no reason for refusing the hosts file: $(cat "$tmp/o.out")"
stop_sim

# Beyond loopback without TLS: a warning naming the risk and the SSH tunnel.
start_bmc --encoding hermon --size 64x48 --animate none
GW_LISTEN=0.0.0.0:0 start_gw
grep -q "WARNING.*unencrypted.*SSH tunnel" "$tmp/gw.err" || fail "no warning for a listener beyond loopback"
stop_gw; stop_sim
start_bmc --encoding hermon --size 64x48 --animate none
start_gw
grep -q "WARNING" "$tmp/gw.err" && fail "a warning on loopback"
stop_gw; stop_sim

# One simulator and gateway for the rest; two sizes to switch between.
start_bmc --encoding hermon --size 320x200,400x300 --animate none --dump "$tmp/dump"
start_gw --view-only-password-file "$tmp/view.pw"

# Keys by keysym (US layout; Shift added for a capital), by QEMU key code (the position
# itself, extended codes included), pointer with buttons and a wheel notch.
probe "$tmp/client.pw" pump:200 key:61:1 key:61:0 key:41:1 key:41:0 key:ffe1:1 key:21:1 key:21:0 key:ffe1:0 \
    key:ff0d:1 key:ff0d:0 qkey:1e:61:1 qkey:1e:61:0 qkey:c8:ff52:1 qkey:c8:ff52:0 \
    ptr:100:50:1 ptr:100:50:0 ptr:7:9:8 ptr:7:9:0 ptr:5000:5000:0 pump:300
[ $rc -eq 0 ] || fail "input: $out"
wait_line "$tmp/sim.log" "x=319 y=199" 5 || fail "pointer events did not arrive"
got=$(grep -o "key down=[01] key=0x[0-9a-f]*" "$tmp/sim.log" | sed 's/key down=//; s/ key=0x0*/:/' | tr '\n' ' ')
want="1:4 0:4 1:e1 1:4 0:e1 0:4 1:e1 1:1e 0:1e 0:e1 1:28 0:28 1:4 0:4 1:52 0:52 "
[ "$got" = "$want" ] || fail "keys: got '$got', want '$want'"
for line in "buttons=0x01 x=100 y=50" "buttons=0x00 x=100 y=50" "buttons=0x08 x=7 y=9" "buttons=0x00 x=319 y=199"; do
    grep -q "pointer encrypted=0 $line" "$tmp/sim.log" || fail "pointer event $line missing"
done

# A view-only client sees the picture, but its input goes nowhere.
keys_before=$(grep -c "key down" "$tmp/sim.log")
probe "$tmp/view.pw" pump:200 frame:"$tmp/v.ppm" key:62:1 key:62:0 ptr:1:1:1 xvp:4 pump:300
[ $rc -eq 0 ] || fail "view-only client: $out"
[ "$(grep -c "key down" "$tmp/sim.log")" -eq "$keys_before" ] || fail "view-only keys reached the BMC"
grep -q "x=1 y=1" "$tmp/sim.log" && fail "view-only pointer reached the BMC"
grep -q "power action" "$tmp/sim.log" && fail "view-only power request reached the BMC"

# Power through XVP: reset.
probe "$tmp/client.pw" pump:200 xvp:4 pump:300
wait_line "$tmp/sim.log" "power action=2" 5 || fail "reset did not reach the BMC: $out"

# Resolution change: every client follows.
probe "$tmp/client.pw" size:320x200
[ $rc -eq 0 ] || fail "first size: $out"
# The switch comes once a client is connected at the first size.
ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" "127.0.0.1:$gwport" "$tmp/client.pw" size:400x300 >"$tmp/resize.out" 2>&1 &
resizer=$!
wait_line "$tmp/resize.out" "^connected 320x200" 10 "$resizer" || fail "no client at the first size: $(cat "$tmp/resize.out")"
kill -USR1 "$simpid"
wait "$resizer"; rc=$?
[ $rc -eq 0 ] || fail "resolution change: $(cat "$tmp/resize.out")"
probe "$tmp/client.pw" frame:"$tmp/r.ppm" match:"$(last_dump)":3:8
[ $rc -eq 0 ] || fail "picture after the resolution change: $out"

# Eight clients at once, each gets the whole picture.
for i in 1 2 3 4 5 6 7 8; do
    ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" "127.0.0.1:$gwport" "$tmp/client.pw" frame:"$tmp/c$i.ppm" \
        >"$tmp/c$i.out" 2>&1 &
done
wait_clients=0
for i in 1 2 3 4 5 6 7 8; do
    wait_line "$tmp/c$i.out" "frame:.* ok\|FAILED\|failed" 10
    grep -q "frame:.* ok" "$tmp/c$i.out" || wait_clients=$((wait_clients + 1))
done
[ $wait_clients -eq 0 ] || fail "$wait_clients of 8 clients got no frame"
for i in 2 3 4 5 6 7 8; do cmp -s "$tmp/c1.ppm" "$tmp/c$i.ppm" || fail "client $i saw another picture"; done

# A malformed message (unknown type, then a truncated key event) closes that client only;
# garbage before the handshake too. The BMC session stays the one it was.
probe "$tmp/client.pw" raw:c8ff00 pump:500
probe "$tmp/client.pw" raw:0401 pump:100
head -c 3000 /dev/urandom >"$tmp/noise"
for _ in 1 2 3; do timeout 5 sh -c "cat '$tmp/noise' > /dev/tcp/127.0.0.1/$gwport" 2>/dev/null
    python3 -c "import socket,sys; s=socket.create_connection(('127.0.0.1',$gwport)); s.sendall(open('$tmp/noise','rb').read()); s.close()"; done
probe "$tmp/client.pw" frame:"$tmp/after.ppm"
[ $rc -eq 0 ] || fail "gateway did not serve after malformed input: $out"
[ "$(grep -c "logged in" "$tmp/gw.log")" -eq 1 ] || fail "the BMC session was restarted"

# A request head sent a byte at a time is cut off at the head's time limit (5 s), not held
# for a time-out per byte.
slow=$(timeout 30 python3 "$(dirname "$0")/slowhead.py" "$webport")
[ "$slow" != open ] && [ "${slow%.*}" -le 8 ] || fail "a dripping request head held the connection: $slow"

# Wrong passwords are refused; from the third failure on the address must wait, and is
# told so instead of being held (even with the right password), until the wait is over.
for i in 1 2 3; do
    probe "$tmp/wrong.pw" frame:"$tmp/x.ppm"
    [ $rc -eq 2 ] || fail "wrong password $i: status $rc: $out"
done
t0=$(date +%s%N)
probe "$tmp/client.pw" frame:"$tmp/late.ppm"
t1=$(date +%s%N)
[ $rc -ne 0 ] || fail "the right password was let in at once after three failures"
grep -q "too many failed log-ins.*try again in 2 s" "$tmp/gw.err" "$tmp/gw.log" ||
    grep -q "refused for 2 s" "$tmp/gw.err" || fail "no wait named after three failures: $(tail -3 "$tmp/gw.err")"
[ $(( (t1 - t0) / 1000000 )) -lt 1500 ] || fail "the refusal was held ($(( (t1 - t0) / 1000000 )) ms)"
sleep 2.1
probe "$tmp/client.pw" frame:"$tmp/late.ppm"
[ $rc -eq 0 ] || fail "right password after the wait: $out"

# The BMC goes away: clients see a frame saying so, then the picture again once it is back.
probe "$tmp/client.pw" pump:100
stop_sim
wait_line "$tmp/gw.log" "BMC connection lost" 10 || fail "loss not noticed"
probe "$tmp/client.pw" frame:"$tmp/lost.ppm"
[ $rc -eq 0 ] || fail "no client served while the BMC is away: $out"
cmp -s "$tmp/lost.ppm" "$tmp/after.ppm" && fail "the frame does not say the BMC is lost"
start_bmc --port "$simport" --encoding hermon --size 320x200 --animate none --dump "$tmp/dump"
wait_count "$tmp/gw.log" "logged in" 2 30 || fail "no reconnect: $(cat "$tmp/gw.log")"
probe "$tmp/client.pw" size:320x200 frame:"$tmp/back.ppm" match:"$(last_dump)":3:8
[ $rc -eq 0 ] || fail "picture after reconnect: $out"

# SIGTERM ends the gateway cleanly and soon.
kill -TERM "$gwpid"
if ! wait_gone "$gwpid" 5; then fail "gateway still running 5 s after SIGTERM"; else
    wait "$gwpid"; st=$?; gwpid=""
    [ $st -eq 0 ] || fail "exit status $st after SIGTERM"
    grep -q "stopped" "$tmp/gw.log" || fail "no clean stop"
fi
grep -q "pw$\|secret1" "$tmp/gw.log" "$tmp/gw.err" && fail "a password appears in the gateway's output"

# The same over TLS: the handshake and the head share one time limit.
if command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
        -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
    echo "a long real password" >"$tmp/tls.pw"
    echo "a long real passwor" >"$tmp/tls-wrong.pw"
    chmod 600 "$tmp/tls.pw" "$tmp/tls-wrong.pw"
    start_gw --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem" --tls-password-file "$tmp/tls.pw" --tls-user alice
    # VNC clients that speak VeNCrypt get TLS (the certificate checked) and a real password;
    # the others still VNC authentication.
    # user | password file | probe status
    while IFS='|' read -r user pwf want; do
        out=$(VNCPROBE_USER=$user VNCPROBE_CA="$tmp/cert.pem" ASAN_OPTIONS=detect_leaks=0 timeout 30 "$probe" \
            "127.0.0.1:$gwport" "$tmp/$pwf" frame:"$tmp/vc.ppm" 2>&1); rc=$?
        [ $rc -eq "$want" ] || fail "VeNCrypt as $user with $pwf: status $rc, want $want: $out"
    done <<'TABLE'
alice|tls.pw|0
alice|tls-wrong.pw|2
bob|tls.pw|2
TABLE
    grep -q "logged in over TLS as alice" "$tmp/gw.err" || fail "no VeNCrypt log-in logged"
    sleep 2.1  # the failures above make the address wait
    slow=$(timeout 30 python3 "$(dirname "$0")/slowhead.py" "$webport" tls)
    [ "$slow" != open ] && [ "${slow%.*}" -le 8 ] || fail "a dripping request head over TLS held the connection: $slow"
    VNCPROBE_USER=alice VNCPROBE_CA="$tmp/cert.pem" probe "$tmp/tls.pw" frame:"$tmp/tls.ppm"
    [ $rc -eq 0 ] || fail "no VNC client served after the slow head: $out"
    grep -q "WARNING: .*cert.pem expires in [01] days" "$tmp/gw.err" || fail "no warning for a certificate about to expire"
    # Headers of every answer over TLS.
    hdr=$(curl -skI -m 5 "https://127.0.0.1:$webport/vnc.html")
    for h in "X-Frame-Options: DENY" "Content-Security-Policy: .*frame-ancestors 'none'" \
        "Content-Security-Policy: .*script-src 'self';" "Referrer-Policy: same-origin" "Strict-Transport-Security: max-age="; do
        echo "$hdr" | grep -qi "$h" || fail "no '$h' over TLS"
    done
    # TLS 1.2 with forward-secret AEAD suites only, and 1.3.
    # protocol | cipher | accepted
    while IFS='|' read -r proto cipher want; do
        if echo | timeout 5 openssl s_client -connect "127.0.0.1:$webport" "-$proto" ${cipher:+-cipher "$cipher"} \
            >"$tmp/s.out" 2>&1 && grep -q "Cipher is [A-Z0-9]" "$tmp/s.out" && ! grep -q "Cipher is (NONE)" "$tmp/s.out"; then
            [ "$want" = yes ] || fail "TLS $proto $cipher accepted"
        else
            [ "$want" = no ] || fail "TLS $proto $cipher refused: $(tail -3 "$tmp/s.out")"
        fi
    done <<'TABLE'
tls1_3||yes
tls1_2|ECDHE-RSA-AES128-GCM-SHA256|yes
tls1_2|ECDHE-RSA-CHACHA20-POLY1305|yes
tls1_2|AES128-GCM-SHA256|no
tls1_2|ECDHE-RSA-AES128-SHA|no
tls1_2|AES256-SHA|no
tls1_1||no
TABLE
    stop_gw
fi

# The web side without TLS: the state needs a log-in, a WebSocket from another site's page
# is refused, bad requests get a 4xx.
start_gw
code() { curl -s -m 5 -o /dev/null -w '%{http_code}' "$@"; }
# curl arguments | status
while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    got=$(eval code $args)
    [ "$got" = "$want" ] || fail "curl $args: $got, want $want"
done <<TABLE
http://127.0.0.1:$webport/status.json|401
-u any:secret1 http://127.0.0.1:$webport/status.json|200
-X POST -d x=1 http://127.0.0.1:$webport/|405
-X POST http://127.0.0.1:$webport/|411
-X PUT http://127.0.0.1:$webport/|405
-H 'Upgrade: websocket' -H 'Connection: Upgrade' -H 'Origin: http://evil.example' http://127.0.0.1:$webport/websockify|403
TABLE
hdr=$(curl -sI -m 5 "http://127.0.0.1:$webport/vnc.html")
echo "$hdr" | grep -qi "X-Frame-Options: DENY" || fail "no X-Frame-Options over http"
echo "$hdr" | grep -qi "Strict-Transport-Security" && fail "HSTS over plain http"
finish
