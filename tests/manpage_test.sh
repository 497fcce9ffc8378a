#!/usr/bin/env bash
# Checks man/varnotek.1: groff and man render it without a warning, its umlauts come
# out as UTF-8 (the coding line reaches preconv), and it describes every option and
# filter the binary's help lists.
#   tests/manpage_test.sh VARNOTEK_BINARY
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:?usage: tests/manpage_test.sh VARNOTEK_BINARY}
page=$root/man/varnotek.1

fail() {
  echo "manual page test: $*" >&2
  exit 1
}

head -n1 "$page" | grep -qx '.\\" -\*- coding: utf-8 -\*-' || fail "the first line is not the utf-8 coding line"

warnings=$(groff -k -man -ww -z "$page" 2>&1) || fail "groff failed: $warnings"
[ -z "$warnings" ] || fail "groff -k -man -ww -z warns: $warnings"

rendered=$(mktemp)
trap 'rm -f "$rendered" "$rendered.err"' EXIT
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$rendered" 2>"$rendered.err" \
  || fail "man -l failed: $(cat "$rendered.err")"
[ ! -s "$rendered.err" ] || fail "man -l warns: $(cat "$rendered.err")"
for text in "Einträge insgesamt geladen" "Überspringe Datei" "Ungültiger Zeitraum"; do
  grep -qF "$text" "$rendered" || fail "the rendered page lacks \"$text\" (umlauts lost?)"
done

# Options ("    -e ...") and filter types ("        --status=...") as the help prints
# them; each must have an entry of its own, a tag at the page's first indent.
help=$("$binary" 2>&1 || true)
options=$(sed -n 's/^ \{4,8\}\(--*[a-z][a-z-]*\).*/\1/p' <<<"$help")
[ -n "$options" ] || fail "found no option in the help of $binary"
for option in $options; do
  grep -qE -- "^ {7}$option([ =]|$)" "$rendered" || fail "the page has no entry for $option"
done
echo "manual page test: ok ($(wc -w <<<"$options") options of the help described)"
