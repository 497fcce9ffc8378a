#!/usr/bin/env bash
# Runs the test script (path given) against stand-ins for cmake and ctest that only
# record their arguments, then checks what it asked for: every directory it runs ctest
# in was configured by it with the tests on and warnings as errors (so a cache left by
# the demo with VARNOTEK_TESTS=OFF cannot empty a suite), and every ctest run fails
# when it finds no test and has a timeout.
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$script" "$work/tree/scripts/test"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/scripts/install-deps"
for tool in cmake ctest; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/%s.calls"\n' "$work" "$tool" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
touch "$work/cmake.calls" "$work/ctest.calls"
# Steps after the suites (fuzzing, benchmark) are absent from this tree or fail on the
# stand-ins; only the recorded calls matter.
(cd "$work/tree" && PATH="$work/bin:$PATH" JOBS=1 bash scripts/test >"$work/out" 2>&1) || true

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

has_word() {  # word, text
  [[ " $2 " == *" $1 "* ]]
}

# The value following `option` in the argument text.
option_value() {  # option, text
  local -a words
  read -r -a words <<<"$2"
  local i
  for ((i = 0; i + 1 < ${#words[@]}; i++)); do
    if [ "${words[i]}" = "$1" ]; then
      echo "${words[i + 1]}"
      return
    fi
  done
}

ctest_runs=0
while IFS= read -r call; do
  ctest_runs=$((ctest_runs + 1))
  has_word --no-tests=error "$call" || fail "ctest without --no-tests=error: $call"
  [ -n "$(option_value --timeout "$call")" ] || fail "ctest without --timeout: $call"
  dir=$(option_value --test-dir "$call")
  [ -n "$dir" ] || { fail "ctest without --test-dir: $call"; continue; }
  configured=0
  while IFS= read -r configure; do
    [ "$(option_value -B "$configure")" = "$dir" ] || continue
    configured=1
    has_word -DVARNOTEK_TESTS=ON "$configure" || fail "$dir configured without -DVARNOTEK_TESTS=ON: $configure"
    has_word -DVARNOTEK_WERROR=ON "$configure" || fail "$dir configured without -DVARNOTEK_WERROR=ON: $configure"
  done < <(grep -E '(^| )-S ' "$work/cmake.calls" || true)
  [ "$configured" -eq 1 ] || fail "ctest runs in $dir, which the script did not configure"
done <"$work/ctest.calls"
[ "$ctest_runs" -gt 0 ] || fail "the script ran ctest nowhere"

if [ "$failures" -gt 0 ]; then
  echo "--- cmake calls"; cat "$work/cmake.calls"
  echo "--- ctest calls"; cat "$work/ctest.calls"
  echo "--- output"; tail -n 20 "$work/out"
  exit 1
fi
echo "test script: $ctest_runs ctest run(s), each in a directory it configured for tests"
