#!/usr/bin/env bash
# run.sh BUILD SOURCE WORK: installs the build, builds the kit's example against the install
# alone, and runs two instances of it at once from the installed bin/ folder.
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
for f in lib/libMxPalTesting.a include/pal/testing.h lib/mxpal-testing/MxWinRegistryRedirect.dll; do
  [ -f "$work/prefix/$f" ] || { echo "install lacks $f"; exit 1; }
done
# The kit's module is never where a program of the product would load it.
if find "$work/prefix/bin" -iname 'MxWinRegistryRedirect.dll' | grep -q .; then
  echo "bin/ holds the virtual registry module"; exit 1
fi
(cd "$src/examples/testing" &&
  cmake -S . -B "$work/example" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$work/prefix/lib/cmake/MxPal/mingw-w64-x86_64.cmake") \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/example" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cp "$work/example/testkit_example.exe" "$work/prefix/bin/"
# Two kits in two processes at once, each waiting for the other once both are set up.
run="$build/wine-run $work/prefix/bin/testkit_example.exe"
$run first second </dev/null >"$work/first.log" 2>&1 & one=$!
$run second first </dev/null >"$work/second.log" 2>&1 & two=$!
status=0
wait $one || status=1
wait $two || status=1
for log in first second; do
  echo "== $log"
  tr -d '\r' <"$work/$log.log" | grep -v 'X connection' || true
  grep -q '^testkit example: every part passed' "$work/$log.log" || status=1
done
exit $status
