#!/usr/bin/env bash
# examples.sh BUILD SOURCE WORK
# The examples as a host developer builds them from the README: install the build, configure
# examples/ with the installed toolchain file, build it without warnings, make the product
# installation's registry value from the installed template, and run the host under Wine.
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
cmake -S "$src/examples" -B "$work/build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/MxPal/mingw-w64-x86_64.cmake" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
if grep -q 'warning:' "$work/build.log"; then cat "$work/build.log"; exit 1; fi

# What the installer does for a fixed installation (the host's start-up writes its roaming
# settings under HKCU); both removed afterwards.
cleanup() {
  "$build/wine-run" reg delete 'HKLM\Software\ExampleCompany' /f </dev/null >/dev/null 2>&1 || true
  "$build/wine-run" reg delete 'HKCU\Software\ExampleCompany' /f </dev/null >/dev/null 2>&1 || true
}
trap cleanup EXIT
reg=$prefix/share/MxPal/installation/fixed/installation.reg
"$build/wine-run" reg import "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1 || { echo "reg import failed"; exit 1; }

status=0
out=$("$build/wine-run" "$work/build/example_host.exe" </dev/null | tr -d '\r') || status=$?
echo "$out"
for step in version settings "cloud path" fonts dispatcher plug-in "guarded call" "property tree"; do
  grep -q "^example: $step: ok " <<<"$out" || { echo "step '$step' did not succeed"; exit 1; }
done
grep -q '^example host: every step succeeded$' <<<"$out" || { echo "no summary line"; exit 1; }
[ "$status" -eq 0 ] || { echo "the host exited with $status"; exit 1; }
