#!/bin/sh
# docs.sh BUILD_DIR OUT_DIR VERSION: man pages from the programs' own help (one page per
# program; corvane's has every command's help) and shell completion for bash and zsh.
set -e
build=$1 out=$2 version=$3
mkdir -p "$out/man1" "$out/completion"
date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" +%Y-%m-%d)

# Help text as a roff block: backslashes escaped, lines that roff would read as requests
# made plain.
block() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }

# page NAME SUMMARY: the head of a page, written to standard output.
page() {
    printf '.TH %s 1 "%s" "%s %s" "User Commands"\n' "$(echo "$1" | tr a-z A-Z)" "$date" "$1" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$(echo "$1" | sed 's/-/\\-/g')" "$2"
}
section() { printf '.SH %s\n.nf\n' "$1"; block; printf '.fi\n'; }

if [ -x "$build/corvane" ]; then
    corvane() { java -Djava.awt.headless=true -Dcorvane.library="$build/libcorvaneconsole.so" -jar "$build/corvane.jar" "$@"; }
    {
        page corvane "remote console of servers with a BMC: viewer window and tools for scripts"
        corvane --help | section DESCRIPTION
        for c in $(corvane --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p'); do
            case $c in help | generate-completion) continue ;; esac
            corvane help "$c" | section "COMMAND: $(echo "$c" | tr a-z A-Z)"
        done
        printf '.SH FILES\n~/.config/corvane/hosts: profiles (Host blocks as in ssh_config).\n'
        printf '.SH SEE ALSO\ncorvane\\-gateway(1), rmdecode(1), bmcsim(1), ssh(1)\n'
    } >"$out/man1/corvane.1"
    corvane generate-completion >"$out/completion/corvane"
    # zsh: the same script through zsh's bash completion layer.
    { printf '#compdef corvane\nautoload -U +X bashcompinit && bashcompinit\n'; cat "$out/completion/corvane"; } \
        >"$out/completion/_corvane"
fi
if [ -x "$build/corvane-gateway" ]; then
    { page corvane-gateway "one BMC console for standard VNC clients and browsers"
      "$build/corvane-gateway" --help | section DESCRIPTION; } >"$out/man1/corvane-gateway.1"
fi
{ page rmdecode "decode a console session recording without a JVM"
  "$build/rmdecode" --help | section DESCRIPTION; } >"$out/man1/rmdecode.1"
{ page bmcsim "a BMC console simulator for trying and testing console clients"
  "$build/bmcsim" --help | section DESCRIPTION; } >"$out/man1/bmcsim.1"
