#!/bin/sh
# The password does not stay in the memory of a running viewer: a core dump (gcore) taken
# after login, while the window shows the console, holds it in no encoding (UTF-8 / Latin-1
# as in Strings and native buffers, UTF-16 as in char arrays).
# Usage: viewer_secrets.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib"
need_programs java Xvfb gcore python3
start_xvfb 1280x1024x24

pw="Qz$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')Wk"
printf '%s\n' "$pw" >"$tmp/pw"
chmod 600 "$tmp/pw"
unset CORVANE_PASSWORD BMCSIM_PASSWORD
start_sim "$tmp/log" --user operator --password-file "$tmp/pw" --boot-step-ms 0 --size 640x480 --keepalive 1
# A small heap keeps the core small (the search reads all of it).
: >"$tmp/viewer.log"  # emptied here: a reader must never see the last run's lines
java -Xmx160m -XX:ReservedCodeCacheSize=48m -XX:MaxMetaspaceSize=96m -Dcorvane.viewer.trace=true -Dcorvane.library="$lib" -jar "$jar" viewer --host 127.0.0.1 --port "$port" \
    --user operator --password-file "$tmp/pw" >"$tmp/viewer.log" 2>&1 &
vpid=$!
track "$vpid"
wait_line "$tmp/viewer.log" "viewer-geometry .*remote=640,480" 30 || { echo "viewer did not start: $(cat "$tmp/viewer.log")"; exit 1; }
rm -f "$tmp/pw"
# After login, with a few frames shown and a collection or two behind it.
wait_line "$tmp/log" "update-request" 10
gcore -o "$tmp/core" "$vpid" >"$tmp/gcore.log" 2>&1 || skip "gcore cannot attach: $(tail -n 1 "$tmp/gcore.log")"
core=$(ls "$tmp"/core.* | head -n 1)
echo "core: $(du -h "$core" | cut -f1) on disk"
python3 - "$core" "$pw" <<'PY'
import mmap, sys
core, pw = sys.argv[1], sys.argv[2]
found = []
with open(core, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
    for name, enc in (("UTF-8", pw.encode()), ("UTF-16", pw.encode("utf-16-le"))):
        n, at = 0, m.find(enc)
        while at >= 0:
            n += 1
            at = m.find(enc, at + 1)
        if n:
            found.append("%s x%d" % (name, n))
print("core %s: %s" % (core.rsplit("/", 1)[-1], ", ".join(found) or "password not found"))
sys.exit(1 if found else 0)
PY
rc=$?
[ $rc -eq 0 ] && pass "no copy of the password in the viewer's core" || fail "the password is in the viewer's core"
exit $fails
