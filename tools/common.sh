# Shared settings of the project's commands. Sourced, not run.
MXPAL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
MXPAL_CACHE=${MXPAL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/mxpal}
MXPAL_BUILD=${MXPAL_BUILD:-$MXPAL_ROOT/build}
MXPAL_PREFIX=$MXPAL_BUILD/wineprefix
export LC_ALL=C.UTF-8
export WINEDEBUG=${WINEDEBUG:--all}
# Keep Wine from offering the Mono and Gecko installers.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$MXPAL_PREFIX
# The wineserver must not outlive a quick command by more than a moment when no
# persistent server is running.
export WINEARCH=win64

# MXPAL_JOBS caps parallel work when several trees build on one machine.
mxpal_jobs() { echo "${MXPAL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# The deps prefix of the current third-party versions (written by tools/setup). Kept per build
# tree: trees whose third-party inputs differ share the cache without switching each other.
mxpal_deps_prefix() { cat "$MXPAL_BUILD/.deps-current" 2>/dev/null; }

# Configure (if needed) and build the tree. Arguments are extra build targets.
mxpal_build() {
  local deps; deps=$(mxpal_deps_prefix)
  if [ ! -f "$MXPAL_BUILD/build.ninja" ] || [ "$(cat "$MXPAL_BUILD/.deps-prefix" 2>/dev/null)" != "$deps" ]; then
    cmake -S "$MXPAL_ROOT" -B "$MXPAL_BUILD" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$MXPAL_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DMXPAL_DEPS_PREFIX="$deps" || return 1
    echo "$deps" >"$MXPAL_BUILD/.deps-prefix"
  fi
  local targets=() t
  for t in "$@"; do targets+=(--target "$t"); done
  cmake --build "$MXPAL_BUILD" -j "$(mxpal_jobs)" "${targets[@]}"
}

# Make the build tree's Wine prefix once, with the fixture values the tests rely on.
mxpal_wine_prefix() {
  if [ -f "$MXPAL_PREFIX/.mxpal-ready" ]; then mxpal_wine_drives && mxpal_sample_registry; return; fi
  rm -rf "$MXPAL_PREFIX"
  mkdir -p "$MXPAL_PREFIX"
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p || return 1
  wineboot -i </dev/null >/dev/null 2>&1 || return 1
  # Boost.Interprocess derives its shared-memory folder from the boot id.
  wine reg add 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Memory Management\PrefetchParameters' \
    /v BootId /t REG_DWORD /d 1 /f </dev/null >/dev/null 2>&1 || return 1
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  [ -f "$MXPAL_PREFIX/system.reg" ] || return 1
  mxpal_wine_drives || return 1
  touch "$MXPAL_PREFIX/.mxpal-ready"
  mxpal_sample_registry
}

# The registry values of palinfo's sample installation, imported again whenever they change.
mxpal_sample_registry() {
  local reg="$MXPAL_ROOT/apps/palinfo/sample/sample.reg" stamp="$MXPAL_PREFIX/.mxpal-sample"
  local sum; sum=$(sha256sum "$reg" | cut -d' ' -f1)
  [ "$(cat "$stamp" 2>/dev/null)" = "$sum" ] && return 0
  # Drive Z: is the host's root in every prefix.
  wine reg import "Z:${reg//\//\\}" </dev/null >/dev/null 2>&1 || return 1
  # The import started a server without the display: let it go now, or the run's persistent
  # server would be that one and no top-level window could be made.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  echo "$sum" >"$stamp"
}

# Drives of chosen types for the volume tests (M: network, N: CD-ROM, O: floppy), each a
# folder outside drive_c. Wine reads drive types when its server starts, so they are set
# while no server of this prefix runs.
mxpal_wine_drives() {
  [ -f "$MXPAL_PREFIX/.mxpal-drives" ] && return 0
  local root="$MXPAL_BUILD/fixture-drives" pair letter type
  for pair in m:network n:cdrom o:floppy; do
    letter=${pair%%:*} type=${pair#*:}
    mkdir -p "$root/$type" && printf '%s' "$type" >"$root/$type/drive.txt" || return 1
    ln -sfn "$root/$type" "$MXPAL_PREFIX/dosdevices/$letter:" || return 1
    wine reg add 'HKLM\Software\Wine\Drives' /v "$letter:" /t REG_SZ /d "$type" /f \
      </dev/null >/dev/null 2>&1 || return 1
  done
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  touch "$MXPAL_PREFIX/.mxpal-drives"
}

# Start this prefix's persistent server and warm it, so that services started by the first
# process do not hold the test's output pipe.
mxpal_wine_start() {
  mxpal_wine_reap
  wineserver -p >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

mxpal_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  mxpal_wine_reap
}

# Ends the processes of this prefix that outlived their wineserver. Wine processes that a
# timed-out test left behind can keep each other's server pipes open and then wait for ever; in
# later runs on the same tree they made unrelated tests hang.
mxpal_wine_reap() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    # Wine's own programs only (the loader and the server), never the shells that run them.
    case "$exe" in */wine*-preloader | */wine64 | */wine | */wineserver*) ;; *) continue ;; esac
    if tr '\0' '\n' <"$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$MXPAL_PREFIX"; then
      kill -9 "${p#/proc/}" 2>/dev/null || true
    fi
  done
}
