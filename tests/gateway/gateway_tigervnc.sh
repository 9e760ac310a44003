#!/bin/sh
# TigerVNC's viewer shows the console: full screen under Xvfb, the screen compared with the
# simulator's frame, with VNC authentication and over VeNCrypt (TLS, user name and a long
# password). Skipped when Xvfb or the viewer is missing.
# Usage: gateway_tigervnc.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/../e2e/lib/xvfb.sh"
[ -x "$gw" ] && [ -x "$build/xshot" ] || skip "corvane-gateway or xshot not built"
command -v vncviewer >/dev/null || skip "TigerVNC's viewer is not installed"
command -v Xvfb >/dev/null || skip "Xvfb is not installed"
command -v openssl >/dev/null || skip "openssl is not installed"
mkdir -p "$tmp/dump"
start_bmc --encoding ast2100 --size 640x480 --animate none --no-pointer-in-video --dump "$tmp/dump"
start_gw
start_xvfb 640x480x24
# The viewer's password file: the password DES-encrypted with the fixed key of that format.
printf 'secret1\000' | openssl enc -des-ecb -K e84ad660c4721ae0 -nopad -provider legacy -provider default \
    >"$tmp/vncpasswd" 2>"$tmp/openssl.err" || skip "openssl has no DES: $(cat "$tmp/openssl.err")"
: >"$tmp/viewer.log"  # emptied here: a reader must never see the last run's lines
HOME="$tmp" vncviewer -passwd "$tmp/vncpasswd" -FullScreen -Shared -PreferredEncoding Tight \
    "127.0.0.1::$gwport" >"$tmp/viewer.log" 2>&1 &
viewer=$!
# The viewer's pointer moves the simulator's cursor, which is drawn into the picture: compare
# with the newest frame the simulator sent, a few times.
for _ in 1 2 3 4 5 6 7 8 9 10; do
    out=$("$build/xshot" "$(last_dump)" 2 64 2 "$tmp/screen.ppm"); rc=$?
    [ $rc -eq 0 ] && break
done
echo "$out"
[ $rc -eq 0 ] || fail "the viewer's screen differs from the simulator's frame: $out $(tail -5 "$tmp/viewer.log")"
kill "$viewer" 2>/dev/null; wait "$viewer" 2>/dev/null

# VeNCrypt: TLS with the gateway's certificate checked, then a user name and a password longer
# than VNC authentication reads.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 30 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
echo "a long real password" >"$tmp/tls.pw"
chmod 600 "$tmp/tls.pw"
stop_gw
start_gw --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem" --tls-password-file "$tmp/tls.pw" --tls-user alice
# user | password | the gateway's log line
while IFS='|' read -r user pass line; do
    : >"$tmp/viewer.log"  # emptied here: a reader must never see the last run's lines
    HOME="$tmp" VNC_USERNAME="$user" VNC_PASSWORD="$pass" vncviewer -SecurityTypes X509Plain -X509CA "$tmp/cert.pem" \
        -FullScreen -Shared "127.0.0.1::$gwport" >"$tmp/viewer.log" 2>&1 &
    viewer=$!
    wait_line "$tmp/gw.err" "$line" 10 || fail "VeNCrypt as $user: no '$line': $(tail -3 "$tmp/gw.err") $(tail -3 "$tmp/viewer.log")"
    if [ "$user" = alice ] && [ "$pass" = "a long real password" ]; then
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            out=$("$build/xshot" "$(last_dump)" 2 64 2 "$tmp/screen.ppm"); rc=$?
            [ $rc -eq 0 ] && break
        done
        [ $rc -eq 0 ] || fail "the screen over VeNCrypt differs from the simulator's frame: $out"
    fi
    kill "$viewer" 2>/dev/null; wait "$viewer" 2>/dev/null
    : >"$tmp/gw.err"
done <<'TABLE'
alice|a long real password|logged in over TLS as alice
alice|a long real passwor|failed authentication
bob|a long real password|failed authentication
TABLE
kill "$xpid" 2>/dev/null
finish
