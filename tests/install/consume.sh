#!/usr/bin/env bash
# consume.sh BUILD SOURCE WORK
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
for f in bin/MxPal.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll \
         lib/MxPal.lib include/pal/registry.h lib/cmake/MxPal/MxPalConfig.cmake; do
  [ -f "$work/prefix/$f" ] || { echo "install lacks $f"; exit 1; }
done
# Test-built modules must never reach the install.
if find "$work/prefix" -iname 'MxWinRegistryRedirect.dll' | grep -q .; then
  echo "install contains a test module"; exit 1
fi
cmake -S "$src/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DMxPal_DIR="$work/prefix/lib/cmake/MxPal" -DBOOST_INCLUDE="$build/boost-include" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cp "$work/consumer/consumer.exe" "$work/prefix/bin/"
out=$("$build/wine-run" "$work/prefix/bin/consumer.exe" </dev/null | tr -d '\r')
echo "$out"
[[ "$out" == "consumer: MxPal "*" operating-system registry, HKCU\\Software open" ]]
