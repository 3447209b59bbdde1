#!/usr/bin/env bash
# tools/symbolize names the function a module failed in, from its separate debugging file given
# as a folder or as an archive, and says so when it has none.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
windows() { local p="Z:$1"; echo "${p//\//\\}"; }

"$build/wine-run" "$build/bin/crash_child.exe" fixture "$(windows "$work/reports")" \
  "$(windows "$build/fixtures/crash/crash_fixture.dll")" >/dev/null 2>&1 || true
report=$(ls "$work"/reports/crash-*.json)

named='^fault +crash_fixture\.dll\+0x[0-9a-f]+ crashFixtureWriteThrough .*crash_fixture\.cpp:[0-9]+$'
out=$("$source/tools/symbolize" "$report" "$build/debug")
echo "$out"
grep -Eq "$named" <<<"$out"

tar -C "$build/debug" -czf "$work/debug.tar.gz" crash_fixture.dll.debug
out=$("$source/tools/symbolize" "$report" "$work/debug.tar.gz")
grep -Eq "$named" <<<"$out"

mkdir "$work/none"
out=$("$source/tools/symbolize" "$report" "$work/none")
grep -Eq '^fault +crash_fixture\.dll\+0x[0-9a-f]+ \(no debugging file\)$' <<<"$out"
echo "symbolize: ok"
