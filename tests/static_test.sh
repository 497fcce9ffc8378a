#!/usr/bin/env bash
# The static binary in an otherwise empty root: builds build-static/varnotek, copies it,
# samples/nginx and one zone file (as etc/localtime) into a fresh directory, runs it
# there under chroot by a relative path, and runs the normal build on the same copied
# folder by the same relative path with the root as working directory. Console output,
# exit status and export must agree apart from parsing_timestamp, which must be the
# local time of the copied zone. Skips, saying why, when the static archives are
# missing or no chroot can be made (neither root nor an unprivileged user namespace).
#   tests/static_test.sh [NORMAL_BINARY]   (default build/varnotek)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
normal=$(realpath "${1:-$repo/build/varnotek}")
static=$repo/build-static/varnotek
zone_name=Asia/Kathmandu  # +05:45: a zone that is never mistaken for UTC

skip() {
  echo "static test: skipped: $*"
  exit 0
}

fail() {
  echo "static test: $*" >&2
  exit 1
}

[ -x "$normal" ] || fail "no normal build at $normal"
for archive in libc.a libstdc++.a libz.a; do
  found=$(${CXX:-c++} -print-file-name="$archive")
  [ "$found" != "$archive" ] || skip "the static archive $archive is not installed"
done
[ -f "/usr/share/zoneinfo/$zone_name" ] || fail "no zone file /usr/share/zoneinfo/$zone_name (tzdata)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$repo/scripts/build-static" >"$work/build.log" 2>&1 \
  || { cat "$work/build.log" >&2; fail "scripts/build-static failed"; }

# Static through and through: the loader says so, and every library the configure
# step found is an archive (whatever libraries the build links now or later).
ldd_out=$(ldd "$static" 2>&1 || true)
grep -q "not a dynamic executable" <<<"$ldd_out" || fail "ldd does not call it static: $ldd_out"
shared=$(grep -E '^[A-Za-z0-9_]*_LIBRARY[A-Za-z0-9_]*:FILEPATH=/' "$repo/build-static/CMakeCache.txt" \
  | grep -v '\.a$' || true)
[ -z "$shared" ] || fail "the static build found shared libraries: $shared"

root=$work/root
mkdir -p "$root/etc" "$root/samples"
cp "$static" "$root/varnotek"
cp -a "$repo/samples/nginx" "$root/samples/nginx"
cp "/usr/share/zoneinfo/$zone_name" "$root/etc/localtime"

in_root=()
for way in "chroot" "unshare -r chroot"; do
  rc=0
  # shellcheck disable=SC2086  # the way is a command with its arguments
  env -i PATH="$PATH" $way "$root" ./varnotek >/dev/null 2>&1 || rc=$?
  if [ "$rc" -eq 1 ]; then  # the help's status: the binary ran inside the root
    read -r -a in_root <<<"$way"
    break
  fi
done
[ ${#in_root[@]} -gt 0 ] || skip "no chroot can be made here (not root, no unprivileged user namespace)"

# Runs both binaries with the same arguments; the export, if any, is moved aside
# so that the second run writes it afresh under the same name.
run_both() {  # case name, arguments...
  local name=$1 rc_static=0 rc_normal=0
  shift
  env -i PATH="$PATH" "${in_root[@]}" "$root" ./varnotek "$@" >"$work/$name.static" 2>&1 || rc_static=$?
  if [ -f "$root/case42.csv" ]; then mv "$root/case42.csv" "$work/$name.static.csv"; fi
  (cd "$root" && env -i "$normal" "$@") >"$work/$name.normal" 2>&1 || rc_normal=$?
  if [ -f "$root/case42.csv" ]; then mv "$root/case42.csv" "$work/$name.normal.csv"; fi
  [ "$rc_static" -eq "$rc_normal" ] || fail "$name: exit status $rc_static (static) against $rc_normal"
  cmp -s "$work/$name.static" "$work/$name.normal" \
    || fail "$name: console output differs: $(diff "$work/$name.static" "$work/$name.normal" || true)"
}

run_both directory samples/nginx/
run_both filtered samples/nginx/access.log.2.gz -f '--status=404,403' '--useragent=!curl'
run_both unreadable samples/nginx/missing.log

local_before=$(TZ=":/usr/share/zoneinfo/$zone_name" date '+%Y-%m-%d %H:%M')
run_both export samples/nginx/ -e case42
local_after=$(TZ=":/usr/share/zoneinfo/$zone_name" date '+%Y-%m-%d %H:%M')
for side in static normal; do
  [ -s "$work/export.$side.csv" ] || fail "export: the $side binary wrote no case42.csv"
done

stamp=',[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$'
rows=$(($(wc -l <"$work/export.static.csv") - 1))
[ "$rows" -gt 0 ] || fail "export: no rows"
[ "$(grep -cE "$stamp" "$work/export.static.csv")" -eq "$rows" ] \
  || fail "export: not every row ends with a parsing_timestamp"
for side in static normal; do
  sed -E "s/$stamp//" "$work/export.$side.csv" >"$work/export.$side.stripped"
done
cmp -s "$work/export.static.stripped" "$work/export.normal.stripped" \
  || fail "export differs: $(diff "$work/export.static.stripped" "$work/export.normal.stripped" || true)"
# The static binary found the zone in the empty root: its times are that zone's.
bad=$(grep -oE "$stamp" "$work/export.static.csv" | cut -c2-17 | sort -u \
  | grep -vxF -e "$local_before" -e "$local_after" || true)
[ -z "$bad" ] || fail "export: parsing_timestamp $bad is not the local time of $zone_name" \
  "($local_before .. $local_after)"

echo "static test: ok: $(stat -c %s "$static") bytes, run in an empty root by '${in_root[*]}'," \
  "$rows rows agree with the normal build"
