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
# Installed binaries carry no debugging information; each names its debug file beside the build,
# whose checksum matches, and that file turns an address of the DLL into a source line.
objdump=x86_64-w64-mingw32-objdump
for f in MxPal.dll palinfo.exe libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  installed=$work/prefix/bin/$f debug=$build/debug/$f.debug
  if $objdump -h "$installed" | grep -q ' \.debug_'; then echo "$f keeps debugging information"; exit 1; fi
  [ -f "$debug" ] || { echo "no debug file $debug"; exit 1; }
  python3 - "$installed" "$debug" <<'PY' || exit 1
import subprocess, sys, zlib
installed, debug = sys.argv[1:]
listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-s", "-j", ".gnu_debuglink", installed],
                         capture_output=True, text=True, check=True).stdout
# Rows of "address word word word word  text": the words are the section's bytes.
rows = listing.split("Contents of section .gnu_debuglink:")[-1].strip().splitlines()
dump = bytes.fromhex("".join("".join(row.strip().split("  ")[0].split()[1:]) for row in rows))
name, _, rest = dump.partition(b"\0")
crc = int.from_bytes(dump[(len(name) + 4) // 4 * 4:][:4], "little")
expected = debug.rsplit("/", 1)[1].encode()
if name != expected or crc != zlib.crc32(open(debug, "rb").read()):
    sys.exit(f"{installed}: debug link {name!r} crc {crc:#x} does not name {expected!r}")
PY
done
address=$(x86_64-w64-mingw32-nm "$build/debug/MxPal.dll.debug" | awk '$3 == "mxRegOpenKeyEx" {print $1}')
line=$(x86_64-w64-mingw32-addr2line -e "$build/debug/MxPal.dll.debug" "0x$address")
[[ "$line" == */src/registry/functions.cpp:[0-9]* ]] || { echo "address 0x$address maps to '$line'"; exit 1; }
# The stripped binaries, import library and headers; the installed reference is not counted.
size=$(du -skc "$work/prefix/bin" "$work/prefix/lib" "$work/prefix/include" | tail -n 1 | cut -f1)
[ "$size" -lt 8192 ] || { echo "the install takes ${size} KiB"; exit 1; }
# Test-built modules must never reach the install.
if find "$work/prefix" -iname 'MxWinRegistryRedirect.dll' | grep -q .; then
  echo "install contains a test module"; exit 1
fi
# The configure line of the README, as a host developer types it (the host brings Boost, here
# through the environment so that the line stays the same).
prefix=$work/prefix
(cd "$src/tests/install/consumer" &&
  MXPAL_CONSUMER_BOOST="$build/boost-include" \
  cmake -S . -B "$work/consumer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DMxPal_DIR="$prefix/lib/cmake/MxPal") \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
cp "$work/consumer/consumer.exe" "$work/prefix/bin/"
out=$("$build/wine-run" "$work/prefix/bin/consumer.exe" </dev/null | tr -d '\r')
echo "$out"
[[ "$out" == "consumer: MxPal "*" operating-system registry, HKCU\\Software open" ]]
