#!/bin/sh
# gvncviewer (GTK) over VeNCrypt: TLS with the gateway's certificate checked, the user name and
# password typed into its dialog with xdotool; it shows the console with the right ones and is
# refused with wrong ones. Skipped when Xvfb, xdotool, the viewer or a mount namespace is missing.
# Usage: gateway_gvncviewer.sh BUILD_DIR
. "$(dirname "$0")/lib.sh" "$1"
. "$(dirname "$0")/../e2e/lib/xvfb.sh"
[ -x "$gw" ] && [ -x "$build/xshot" ] || skip "corvane-gateway or xshot not built"
for c in gvncviewer xdotool Xvfb openssl unshare; do
    command -v "$c" >/dev/null || skip "$c is not installed"
done
# The viewer takes its CA certificate from ~/.pki/CA/cacert.pem of the password database's home,
# not $HOME: it runs in a mount namespace whose /etc/passwd gives it a scratch home.
unshare -Urm true 2>/dev/null || skip "no user and mount namespace to give gvncviewer a scratch home"
mkdir -p "$tmp/dump" "$tmp/home/.pki/CA"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 30 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" >/dev/null 2>&1
cp "$tmp/cert.pem" "$tmp/home/.pki/CA/cacert.pem"
echo "root:x:0:0:root:$tmp/home:/bin/sh" >"$tmp/passwd"
echo "a long real password" >"$tmp/tls.pw"
chmod 600 "$tmp/tls.pw"
start_bmc --encoding ast2100 --size 640x480 --animate none --no-pointer-in-video --dump "$tmp/dump"
start_gw --tls-cert "$tmp/cert.pem" --tls-key "$tmp/key.pem" --tls-password-file "$tmp/tls.pw" --tls-user alice
start_xvfb 640x600x24  # room for the menu bar: a window that does not fit is scaled
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

# user | password | the gateway's log line
while IFS='|' read -r user pass line; do
    : >"$tmp/gw.err"
    : >"$tmp/viewer.log"  # emptied here: a reader must never see the last run's lines
    # It takes a display number, the port less 5900.
    HOME="$tmp/home" unshare -Urm sh -c 'mount --bind "$1" /etc/passwd && exec gvncviewer "$2"' - \
        "$tmp/passwd" "127.0.0.1:$((gwport - 5900))" >"$tmp/viewer.log" 2>&1 &
    viewer=$!
    dialog=$(timeout 10 xdotool search --sync --name "^Authentication required$" | head -n 1)
    if [ -z "$dialog" ]; then
        fail "as $user: no credentials dialog: $(tail -3 "$tmp/viewer.log") $(tail -3 "$tmp/gw.err")"
    else
        # The dialog's first field (the user name) has the focus.
        timeout 5 xdotool windowfocus --sync "$dialog" type --delay 5 "$user"
        xdotool key Tab type --delay 5 "$pass"
        xdotool key Return
        wait_line "$tmp/gw.err" "$line" 10 || fail "as $user: no '$line': $(tail -3 "$tmp/gw.err") $(tail -3 "$tmp/viewer.log")"
    fi
    if [ "$line" = "failed authentication" ]; then
        wait_gone "$viewer" 10 || fail "as $user: the viewer stays open after it was refused"
        grep -q "logged in over TLS" "$tmp/gw.err" && fail "as $user: logged in"
    elif [ -n "$dialog" ]; then
        # Its window holds a menu bar above the picture: moved up so that the picture is at 0,0.
        win=$(xdotool search --name " - GVncViewer$" | head -n 1)
        if [ -z "$win" ]; then
            fail "as $user: no viewer window: $(tail -3 "$tmp/viewer.log")"
        else
            h=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^HEIGHT=//p')
            timeout 5 xdotool windowmove --sync "$win" 0 $((480 - h))
            out=$("$build/xshot" "$(last_dump)" 2 64 5 "$tmp/screen.ppm") ||
                fail "as $user: the window differs from the simulator's frame: $out"
        fi
    fi
    kill "$viewer" 2>/dev/null; wait "$viewer" 2>/dev/null
done <<'TABLE'
alice|a long real password|logged in over TLS as alice
alice|a long real passwor|failed authentication
bob|a long real password|failed authentication
TABLE
kill "$xpid" 2>/dev/null
finish
