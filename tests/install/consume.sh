#!/usr/bin/env bash
# consume.sh BUILD SOURCE WORK
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
for f in bin/MxPal.dll bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll bin/libwinpthread-1.dll bin/libfreetype.dll \
         lib/MxPal.lib lib/libfreetype.dll.a include/pal/registry.h include/pal/plugin_sdk.h \
         include/pal/mxrx_api_version.asm include/freetype2/ft2build.h \
         include/mxpal-boost/boost/property_tree/ptree.hpp lib/cmake/MxPal/MxPalConfig.cmake \
         lib/cmake/MxPal/mingw-w64-x86_64.cmake; do
  [ -f "$work/prefix/$f" ] || { echo "install lacks $f"; exit 1; }
done
# Installed binaries carry no debugging information; each names its debug file beside the build,
# whose checksum matches, and that file turns an address of the DLL into a source line.
objdump=x86_64-w64-mingw32-objdump
for f in MxPal.dll palinfo.exe libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libfreetype.dll; do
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
# The library uses the shipped FreeType, not a copy of its own.
imports=$(x86_64-w64-mingw32-objdump -p "$work/prefix/bin/MxPal.dll")
[[ "$imports" == *"DLL Name: libfreetype.dll"* ]] || { echo "MxPal.dll does not import libfreetype.dll"; exit 1; }
# Unstripped, bin/ would take well over 50 MB.
size=$(du -sk "$work/prefix/bin" | cut -f1)
[ "$size" -lt 8192 ] || { echo "bin/ takes ${size} KiB"; exit 1; }
# The shipped Boost headers are exactly the build machine's, and only a part of them.
boost=$work/prefix/include/mxpal-boost/boost
cmp "$boost/property_tree/ptree.hpp" /usr/include/boost/property_tree/ptree.hpp
[ ! -e "$boost/asio.hpp" ] || { echo "the install carries all of Boost"; exit 1; }
# Test modules must never sit where the installed programs load them (the kit's virtual
# registry is installed apart, under lib/mxpal-testing/).
if find "$work/prefix" -iname 'MxWinRegistryRedirect.dll' -not -path "$work/prefix/lib/mxpal-testing/*" | grep -q .; then
  echo "install contains a test module outside lib/mxpal-testing"; exit 1
fi
# The configure line of the README, as a host developer types it: the installed toolchain file
# alone finds the package, Boost and the runtime DLLs.
prefix=$work/prefix
(cd "$src/tests/install/consumer" &&
  cmake -S . -B "$work/consumer" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/MxPal/mingw-w64-x86_64.cmake") \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/consumer" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
if grep -q 'warning:' "$work/build.log"; then cat "$work/build.log"; exit 1; fi
# The host runs from its own folder, with what $<TARGET_RUNTIME_DLLS> copied there.
for f in MxPal.dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libfreetype.dll; do
  [ -f "$work/consumer/$f" ] || { echo "the runtime DLLs of the host lack $f"; exit 1; }
done
out=$("$build/wine-run" "$work/consumer/consumer.exe" </dev/null | tr -d '\r')
echo "$out"
[[ "$out" == "consumer: MxPal "*" (library "*", serves the headers) operating-system registry, HKCU\\Software open" ]]
