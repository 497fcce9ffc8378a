#!/usr/bin/env bash
# Builds the Debian package of a configured and built tree and checks it without
# installing it: the binary and the manual page are in it, its version is the
# project's, and its Depends line names the package of every shared library the
# binary loads (so a library added to the link cannot be missing on a workstation).
#   tests/package_test.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tests/package_test.sh BUILD_DIR}" && pwd)

fail() {
  echo "package test ($build): $*" >&2
  exit 1
}

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
debs=("$out"/varnotek_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single varnotek_*.deb"; fi
deb=${debs[0]}

contents=$(dpkg-deb --contents "$deb" | awk '{ print $NF }')
for wanted in ./usr/bin/varnotek ./usr/share/man/man1/varnotek.1.gz; do
  grep -qx -- "$wanted" <<<"$contents" || fail "the package lacks $wanted; it holds: $contents"
done

version=$(sed -n 's/^project(varnotek VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no version in project() of CMakeLists.txt"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ -n "$(dpkg-deb --field "$deb" Maintainer)" ] || fail "no Maintainer field"

depends=$(dpkg-deb --field "$deb" Depends)
names=$(tr ',|' '\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')
grep -qx libc6 <<<"$names" || fail "Depends does not name libc6: $depends"
# Every library the binary needs, by the package that ships it on this machine.
# The search is by directory name and file name: with /lib merged into /usr/lib a
# package may list the file under either prefix.
while read -r soname path; do
  real=$(readlink -f "$path")
  owner=$(dpkg -S "*/$(basename "$(dirname "$real")")/$(basename "$real")" 2>/dev/null \
    | head -n1 | cut -d: -f1 || true)
  [ -n "$owner" ] || fail "no package ships $real ($soname)"
  grep -qx "$owner" <<<"$names" || fail "Depends does not name $owner (for $soname): $depends"
done < <(ldd "$build/varnotek" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')

echo "package test ($build): ok: $(basename "$deb"), Depends: $depends"
