#!/bin/sh
# The install as a user meets it: cmake --install into a scratch prefix (DESTDIR), then the
# installed corvane runs from there (its library and jar found next to itself, nowhere in
# the build), takes a screenshot of the simulator, and the gateway tells its version; man
# pages and shell completion are there and work. The Debian package (cpack -G DEB) carries
# the same files under /usr and names its dependencies.
# Usage: install.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
need_built "$build/corvane.jar" "$build/libcorvaneconsole.so" "$build/bmcsim" "$build/cmake_install.cmake"
need_programs java cmake

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr/local >"$tmp/install.log" 2>&1 ||
    { fail "cmake --install: $(tail -5 "$tmp/install.log")"; exit 1; }
prefix=$root/usr/local
for f in bin/corvane bin/rmdecode bin/bmcsim lib/corvane/libcorvaneconsole.so lib/corvane/corvane-videoenc share/corvane/corvane.jar \
    share/man/man1/corvane.1 share/man/man1/rmdecode.1 share/bash-completion/completions/corvane \
    share/zsh/vendor-completions/_corvane; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$build/corvane-gateway" ] && { [ -x "$prefix/bin/corvane-gateway" ] || fail "corvane-gateway not installed"; }
# The OCR module is looked for beside the console library.
[ -e "$build/libcorvaneocr.so" ] && { [ -e "$prefix/lib/corvane/libcorvaneocr.so" ] || fail "libcorvaneocr.so not installed"; }

# Reached through a symbolic link from elsewhere on PATH, as /usr/local/bin often is.
mkdir -p "$tmp/path"
ln -s "$prefix/bin/corvane" "$tmp/path/corvane"
out=$(PATH="$tmp/path:$PATH" corvane --version 2>&1) && echo "$out" | grep -q "1\.[0-9]" &&
    pass "installed corvane --version: $out" || fail "installed corvane --version: $out"
# What the launcher runs: the installed library and jar, nothing of the build.
cmdline=$(JAVA=echo "$tmp/path/corvane" --version)
case "$cmdline" in
*"-Dcorvane.library=$prefix/lib/corvane/libcorvaneconsole.so -jar $prefix/share/corvane/corvane.jar --version") ;;
*) fail "the launcher runs: $cmdline" ;;
esac
case "$cmdline" in *"$build"*) fail "the installed launcher uses the build folder: $cmdline" ;; esac

export BMCSIM_PASSWORD="pw-$$" CORVANE_PASSWORD="pw-$$"
start_sim "$tmp/sim.log" --user operator --boot-step-ms 0
"$prefix/bin/corvane" screenshot --host 127.0.0.1 --port "$port" --user operator "$tmp/shot.png" \
    >"$tmp/out" 2>&1 </dev/null && [ -s "$tmp/shot.png" ] && pass "installed corvane screenshot" ||
    fail "installed corvane screenshot: $(cat "$tmp/out")"
# export --video finds the installed encoder next to the installed library.
"$prefix/bin/corvane" record 1 "$tmp/r.rec" --host 127.0.0.1 --port "$port" --user operator >"$tmp/out" 2>&1 </dev/null &&
    PATH=/usr/bin:/bin "$prefix/bin/corvane" export "$tmp/r.rec" --video "$tmp/r.webm" >>"$tmp/out" 2>&1 </dev/null &&
    [ -s "$tmp/r.webm" ] && pass "installed corvane export --video" || fail "installed export --video: $(cat "$tmp/out")"
if [ -x "$prefix/bin/corvane-gateway" ]; then
    out=$("$prefix/bin/corvane-gateway" --version 2>&1) && echo "$out" | grep -q "^corvane-gateway 1\.[0-9]" &&
        pass "installed gateway --version" || fail "installed gateway --version: $out"
fi
if command -v man >/dev/null; then
    MANWIDTH=100 man -l "$prefix/share/man/man1/corvane.1" 2>/dev/null | grep -q "COMMAND: SCREENSHOT" &&
        pass "man page with every command" || fail "corvane.1 does not render with the commands"
fi
if command -v bash >/dev/null; then
    got=$(bash -c '. "$1"; COMP_WORDS=(corvane scre); COMP_CWORD=1; COMP_LINE="corvane scre"; COMP_POINT=12
        _complete_corvane corvane scre corvane; echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/corvane")
    [ "$got" = screenshot ] && pass "bash completion" || fail "bash completion of 'corvane scre': '$got'"
fi
if command -v zsh >/dev/null; then
    # zsh finds _corvane on its fpath; its first run registers the completion.
    got=$(zsh -fc 'autoload -U compinit && compinit -u; fpath=("$1" $fpath); autoload -U _corvane; _corvane 2>/dev/null
        print -r -- "${_comps[corvane]}"' _ "$prefix/share/zsh/vendor-completions")
    case "$got" in *_complete_corvane*) pass "zsh completion" ;; *) fail "zsh completion: '$got'" ;; esac
else
    fail "zsh is not installed (scripts/setup.sh)"
fi

# The Debian package.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
    (cd "$tmp" && cpack -G DEB -B "$tmp/pkg" --config "$build/CPackConfig.cmake") >"$tmp/cpack.log" 2>&1 ||
        fail "cpack -G DEB: $(tail -5 "$tmp/cpack.log")"
    deb=$(ls "$tmp"/pkg/*.deb 2>/dev/null | head -1)
    if [ -n "$deb" ]; then
        files=$(dpkg-deb -c "$deb" | awk '{print $6}')
        for f in ./usr/bin/corvane ./usr/lib/corvane/libcorvaneconsole.so ./usr/share/corvane/corvane.jar \
            ./usr/share/man/man1/corvane.1; do
            echo "$files" | grep -qx "$f" || fail "the package lacks $f"
        done
        deps=$(dpkg-deb -f "$deb" Depends)
        for d in java libpicocli-java libxkbcommon0; do
            echo "$deps" | grep -q "$d" || fail "the package does not depend on $d: $deps"
        done
        dpkg-deb -x "$deb" "$tmp/x"
        out=$("$tmp/x/usr/bin/corvane" --version 2>&1) && pass "packaged corvane --version: $out" ||
            fail "packaged corvane --version: $out"
    fi
fi
[ "$fails" -eq 0 ] || exit 1
echo "all passed"
