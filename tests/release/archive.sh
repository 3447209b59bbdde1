#!/usr/bin/env bash
# archive.sh BUILD SOURCE WORK: the release as a host developer meets it. Packs the build twice
# (same bytes), checks the checksums and that every place names the one version, unpacks into a
# fresh folder, builds a host against the unpacked package alone, runs it under Wine, and turns
# an address inside the library into a source line with the unpacked debug archive.
set -euo pipefail
build=$1 src=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

MXPAL_BUILD=$build "$src/tools/release" --no-build "$work/a" >"$work/release-a.log" 2>&1 ||
  { cat "$work/release-a.log"; fail "tools/release"; }
MXPAL_BUILD=$build "$src/tools/release" --no-build "$work/b" >"$work/release-b.log" 2>&1 ||
  { cat "$work/release-b.log"; fail "tools/release, second run"; }

version=$(awk '/^#define MXPAL_VERSION_(MAJOR|MINOR|PATCH) / {v = v sep $3; sep = "."} END {print v}' \
  "$src/include/pal/version.h")
build_no=$(awk '/^#define MXPAL_VERSION_BUILD / {print $3}' "$src/include/pal/version.h")
name=MxPal-$version-win64
for f in "$name.zip" "$name-debug.zip" SHA256SUMS; do
  [ -f "$work/a/$f" ] || fail "no $f"
  cmp -s "$work/a/$f" "$work/b/$f" || fail "$f differs between two runs"
done
(cd "$work/a" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match"

fresh=$work/fresh
mkdir -p "$fresh"
(cd "$fresh" && cmake -E tar xf "$work/a/$name.zip")
root=$fresh/$name
for f in bin/MxPal.dll bin/palinfo.exe bin/libstdc++-6.dll bin/libgcc_s_seh-1.dll \
         bin/libwinpthread-1.dll lib/MxPal.lib lib/cmake/MxPal/MxPalConfig.cmake \
         lib/cmake/MxPal/MxPalConfigVersion.cmake include/pal/registry.h include/pal/version.h \
         share/doc/MxPal/CHANGELOG.md share/doc/MxPal/html/index.html; do
  [ -f "$root/$f" ] || fail "the archive lacks $f"
done
toolchain=$(find "$root" -name mingw-w64-x86_64.cmake | head -n 1)
[ -n "$toolchain" ] || fail "the archive lacks the toolchain file"
# The test kit's virtual registry lies apart from bin/, where no installed program loads it.
if find "$root" -iname 'MxWinRegistryRedirect.dll' -not -path "*/lib/mxpal-testing/*" | grep -q .; then
  fail "the archive holds a test module outside lib/mxpal-testing"
fi

# One version everywhere: archive name (from the header), package, resource, reference, change log.
grep -q "set(PACKAGE_VERSION \"$version\")" "$root/lib/cmake/MxPal/MxPalConfigVersion.cmake" ||
  fail "the package version is not $version"
# SameMajorVersion: a request for an earlier minor of the same major is met, the next major not.
major=${version%%.*}
compatible() {
  cat >"$work/find-version.cmake" <<CMAKE
set(PACKAGE_FIND_VERSION $1)
set(PACKAGE_FIND_VERSION_MAJOR ${1%%.*})
set(PACKAGE_FIND_VERSION_MINOR ${1#*.})
set(PACKAGE_FIND_VERSION_PATCH 0)
set(PACKAGE_FIND_VERSION_COUNT 2)
set(PACKAGE_FIND_VERSION_MIN $1)
set(PACKAGE_FIND_VERSION_MIN_MAJOR ${1%%.*})
set(CMAKE_SIZEOF_VOID_P 8)
include("$root/lib/cmake/MxPal/MxPalConfigVersion.cmake")
message("\${PACKAGE_VERSION_COMPATIBLE}")
CMAKE
  cmake -P "$work/find-version.cmake" 2>&1
}
[ "$(compatible "$major.0")" = TRUE ] || fail "the package does not meet a request for $major.0"
[ "$(compatible "$((major + 1)).0")" != TRUE ] || fail "the package meets a request for $((major + 1)).0"
strings -e l "$root/bin/MxPal.dll" | grep -A1 -x FileVersion | grep -qx "$version.$build_no" ||
  fail "the DLL's version resource is not $version.$build_no"
grep -q "MxPal $version" "$root/share/doc/MxPal/html/index.html" || fail "the reference's title lacks $version"
grep -q "^## $version" "$root/share/doc/MxPal/CHANGELOG.md" || fail "the change log has no section $version"

# A host project, configured as the README says, against the unpacked archive only. The host
# brings its own Boost headers (through the environment, as the install test does).
mkdir -p "$work/boost-include"
ln -s /usr/include/boost "$work/boost-include/boost"
cp -r "$src/tests/install/consumer" "$work/host-src"
MXPAL_CONSUMER_BOOST="$work/boost-include" \
  cmake -S "$work/host-src" -B "$work/host" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DMxPal_DIR="$root/lib/cmake/MxPal" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the host does not configure"; }
if grep -Eq -- "($build/(bin|lib|include|boost-include|MxPal)|$src/include)" "$work/host/CMakeCache.txt" "$work/host/build.ninja"; then
  fail "the host's configuration reaches into the build or source tree"
fi
cmake --build "$work/host" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the host does not build"; }
cp "$work/host/consumer.exe" "$root/bin/"
out=$("$build/wine-run" "$root/bin/consumer.exe" </dev/null | tr -d '\r')
echo "$out"
[[ "$out" == "consumer: MxPal $version.$build_no (library $version.$build_no, serves the headers) operating-system registry, HKCU\\Software open" ]] ||
  fail "the host printed '$out'"

# A crash report names an offset in MxPal.dll: here the entry of mxRegOpenKeyEx, read from the
# shipped DLL's export table. The debug archive, unpacked over the release, turns it into a line.
(cd "$fresh" && cmake -E tar xf "$work/a/$name-debug.zip")
# Nothing in the release names the folders it was built from (the host copied in aside).
deps=$(sed -n 's/^MXPAL_DEPS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
for p in "$src/" "$build/" ${deps:+"$deps/"}; do
  hits=$(grep -rlF --exclude=consumer.exe -- "$p" "$root" || true)
  [ -z "$hits" ] || fail "the release names the build machine's folder $p in: $(echo $hits)"
done
address=$(python3 - "$root/bin/MxPal.dll" "$root/bin/MxPal.dll.debug" <<'PY'
import re, subprocess, sys, zlib
dll, debug = sys.argv[1:]
listing = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", dll], capture_output=True, text=True,
                         check=True).stdout
base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", listing, re.M).group(1), 16)
eat = dict(re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-f]+) Export RVA", listing, re.M))
names = listing.split("[Ordinal/Name Pointer] Table")[1]
index = re.search(r"^\s*\[\s*(\d+)\] mxRegOpenKeyEx$", names, re.M).group(1)
sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-s", "-j", ".gnu_debuglink", dll],
                          capture_output=True, text=True, check=True).stdout
rows = sections.split("Contents of section .gnu_debuglink:")[-1].strip().splitlines()
link = bytes.fromhex("".join("".join(r.strip().split("  ")[0].split()[1:]) for r in rows))
name = link.partition(b"\0")[0]
crc = int.from_bytes(link[(len(name) + 4) // 4 * 4:][:4], "little")
if name != b"MxPal.dll.debug" or crc != zlib.crc32(open(debug, "rb").read()):
    sys.exit(f"the shipped DLL's debug link ({name!r}, {crc:#x}) does not match the debug archive")
print(hex(base + int(eat[index], 16)))
PY
)
lines=$(x86_64-w64-mingw32-addr2line -f -e "$root/bin/MxPal.dll.debug" "$address")
echo "$address: $(echo $lines)"
[[ "$(echo "$lines" | head -n 1)" == mxRegOpenKeyEx ]] || fail "$address names '$lines'"
[[ "$(echo "$lines" | tail -n 1)" == /mxpal/src/registry/functions.cpp:[0-9]* ]] ||
  fail "$address maps to '$lines'"
echo "release archive $name: reproducible, complete, usable"
