#!/bin/bash
# Shell completion as bash offers it: power actions, the keyboard layouts of the X keyboard
# database, and the names in the profiles file (not its wildcard patterns).
# Usage: tools_completion.sh BUILD_DIR
. "$(dirname "$0")/lib/prologue.sh"
need_built "$build/corvane.jar" "$build/libcorvaneconsole.so"
need_programs java
export XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$XDG_CONFIG_HOME/corvane"
printf 'Host rack1-bmc3 lab6\n    Port 5901\nHost rack1-*\n    User admin\n' >"$XDG_CONFIG_HOME/corvane/hosts"
chmod 600 "$XDG_CONFIG_HOME/corvane/hosts"
java -Djava.awt.headless=true -Dcorvane.library="$build/libcorvaneconsole.so" -jar "$build/corvane.jar" \
    generate-completion >"$tmp/completion.bash" 2>"$tmp/err" || { fail "generate-completion: $(cat "$tmp/err")"; exit 1; }
# shellcheck disable=SC1091
source "$tmp/completion.bash"
# offered WORDS...: what bash offers after the words (the last one being typed).
offered() {
    COMP_WORDS=(corvane "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _complete_corvane corvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    echo " ${COMPREPLY[*]} "
}
# words typed|words that must be offered|words that must not be
while IFS='|' read -r typed want unwanted; do
    # shellcheck disable=SC2086
    got=$(offered $typed "")
    ok=1
    for w in $want; do [[ $got == *" $w "* ]] || ok=0; done
    for w in $unwanted; do [[ $got == *" $w "* ]] && ok=0; done
    [ $ok -eq 1 ] && pass "after '$typed': $want" || fail "after '$typed': want '$want', not '$unwanted'; got '$got'"
done <<TABLE
power|on off soft-off reset status rack1-bmc3 lab6|rack1-*
power status|rack1-bmc3 lab6|
type --layout|us de fr uk gb|
login|rack1-bmc3 lab6|rack1-*
screenshot --host|rack1-bmc3 lab6|
viewer|rack1-bmc3 lab6|
TABLE
[ $fails -eq 0 ] && echo "all completion checks passed"
exit $fails
