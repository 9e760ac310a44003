#!/bin/sh
# kill -9 at random moments while recording, small and large records (1920x1200 full-motion
# frames of about 2 MB each), for `record` and for the library's recording as the viewer's
# menu starts it (the viewer's session class in a JVM of its own). Every file must then decode
# whole with rmdecode (exit 0): complete to the last whole frame, nothing partial after it.
# Usage: record_kill.sh BUILD_DIR [KILLS per kind, default 5]
. "$(dirname "$0")/lib/prologue.sh"
jar=$build/corvane.jar
lib=$build/libcorvaneconsole.so
need_built "$build/bmcsim" "$jar" "$lib" "$build/rmdecode"
need_programs java flock
kills=${2:-5}

export BMCSIM_PASSWORD="pw-$$-$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
export CORVANE_PASSWORD="$BMCSIM_PASSWORD"

# The viewer's way: log in with its session class, run the frame loop, start the recording
# from the menu's call.
cat >"$tmp/ViewerRecording.java" <<'EOF'
import corvane.session.ConsoleSession;
public class ViewerRecording {
    public static void main(String[] a) throws Exception {
        ConsoleSession s = ConsoleSession.open("127.0.0.1", Integer.parseInt(a[0]), "admin",
                System.getenv("CORVANE_PASSWORD").toCharArray());
        s.startFrameLoop();
        if (!s.startRecording(a[1])) { System.err.println("recording refused"); System.exit(1); }
        System.err.println("recording");
        Thread.sleep(600_000);
    }
}
EOF

# recorder KIND FILE: starts it in the background as $rpid.
recorder() {
    if [ "$1" = tool ]; then
        java -Djava.awt.headless=true -Dcorvane.library="$lib" -jar "$jar" record 120 "$2" \
            --host 127.0.0.1 --port "$port" --user admin >"$tmp/out" 2>&1 &
    else
        java -Djava.awt.headless=true -Dcorvane.library="$lib" -cp "$jar" "$tmp/ViewerRecording.java" "$port" "$2" \
            >"$tmp/out" 2>&1 &
    fi
    rpid=$!
}

# Table: record size | simulator options
while read -r size opts; do
    [ -z "$size" ] && continue
    start_sim "$tmp/sim.log" --user admin --boot-step-ms 0 --keepalive 0 $opts
    for kind in tool viewer; do
        whole=0 largest=0
        for i in $(seq "$kills"); do
            f="$tmp/k.rec"; rm -f "$f"
            recorder $kind "$f"
            # Some frames in, then a random moment within the next 1.5 s.
            for _ in $(seq 300); do [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" -gt 0 ] && break; sleep 0.05; done
            sleep "$(awk -v r="$(od -An -N2 -tu2 /dev/urandom)" 'BEGIN { printf "%.3f", 0.2 + (r % 1300) / 1000 }')"
            kill -9 "$rpid"; wait "$rpid" 2>/dev/null
            # The guard that outlives the writer holds the file's lock until it has cut any
            # partial last record.
            timeout 20 flock "$f" true || fail "$size $kind kill $i: the file stayed locked"
            if "$build/rmdecode" "$f" /dev/null >"$tmp/dec" 2>&1; then
                whole=$((whole + 1))
                n=$(sed -n 's/^rmdecode: \([0-9]*\) records.*/\1/p' "$tmp/dec")
                [ -n "$n" ] && [ "$n" -gt 0 ] || fail "$size $kind kill $i: no records: $(cat "$tmp/dec")"
            else
                fail "$size $kind kill $i ($(stat -c %s "$f") bytes): $(cat "$tmp/dec")"
            fi
            s=$(stat -c %s "$f"); [ "$s" -gt "$largest" ] && largest=$s
            [ $kind = viewer ] && [ "$(stat -c %a "$f")" != 600 ] && fail "$size $kind: the file is $(stat -c %a "$f")"
        done
        pass "$size records, $kind: $whole of $kills files killed at random moments decode whole (largest $largest bytes)"
    done
    kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null
done <<'EOF'
small --encoding hermon --animate clock
large --size 1920x1200 --precompute 4 --full-motion --precompute-content photo --enc-opt luma=11 --enc-opt chroma=11 --enc-opt subsampling=444
EOF

[ $fails -eq 0 ] && echo "all kill checks passed"
exit $fails
