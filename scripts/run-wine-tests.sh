#!/usr/bin/env bash
# Runs the test suites of a Windows build under wine, in parallel: one wine
# process per suite, each on a wineserver of its own, with an X server
# (Xvfb) for the window tests. The wine prefix of the build is made once;
# each suite gets a small prefix of its own that shares its drive C (the
# wineserver is one thread that every socket, file and wait of its processes
# goes through: shared by all suites, it was the bottleneck of the run, and
# on a busy machine the streams' command answers waited behind it).
# The suites reach the device simulator through `devsim --control` and the
# web-server peers through gafren-peerhost, both of the Linux build
# (GAFREN_LINUX_BUILD, default build/; built there when missing), whose
# loopback ports they get in GAFREN_DEVSIM_CONTROL and GAFREN_PEER_CONTROL.
# usage: run-wine-tests.sh <windows build dir> [jobs]
set -euo pipefail
build="$(cd "${1:?usage: run-wine-tests.sh <build dir> [jobs]}" && pwd)"
jobs="${2:-$(nproc)}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

export PATH="/usr/lib/wine:$PATH"  # Debian's wine64 loader and wineserver
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export GAFREN_BUILD_DIR="$build" GAFREN_SOURCE_DIR="$src"
logs="$build/wine-logs"
rm -rf "$logs"
mkdir -p "$logs" "$WINEPREFIX"

linux_build="${GAFREN_LINUX_BUILD:-$src/build}"
devsim="$linux_build/tools/devsim/devsim"
peerhost="$linux_build/tests/common/peerhost/gafren-peerhost"
if [ ! -x "$devsim" ] || [ ! -x "$peerhost" ]; then
  [ -f "$linux_build/CMakeCache.txt" ] || cmake -S "$src" -B "$linux_build" -G Ninja > "$logs/linux-build.log"
  cmake --build "$linux_build" --target devsim gafren-peerhost >> "$logs/linux-build.log"
fi

xvfb_pid=""
helper_pids=()
suite_prefixes="$build/wineprefixes"
cleanup() {
  wineserver -k 2>/dev/null || true
  for prefix in "$suite_prefixes"/*/; do
    [ -d "$prefix" ] && WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  done
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
# Starts a Linux-side helper that writes its port to <name>.port; prints the port.
start_helper() {
  name="$1"; shift
  "$@" --port-file "$logs/$name.port" > "$logs/$name.log" 2>&1 &
  helper_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$logs/$name.port" ] && break
    kill -0 "${helper_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$logs/$name.port" ] || { echo "run-wine-tests: $name did not start" >&2; cat "$logs/$name.log" >&2; exit 1; }
}
start_helper devsim "$devsim" --control
start_helper peerhost "$peerhost"
export GAFREN_DEVSIM_CONTROL="127.0.0.1:$(cat "$logs/devsim.port")"
export GAFREN_PEER_CONTROL="127.0.0.1:$(cat "$logs/peerhost.port")"
if [ -z "${DISPLAY:-}" ] && command -v Xvfb > /dev/null; then
  # Xvfb takes a free display itself and names it once it accepts clients:
  # a display picked here could be another run's, whose end would then
  # break this run's windows.
  Xvfb -displayfd 3 -nolisten tcp 3> "$logs/xvfb.display" > "$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$logs/xvfb.display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$logs/xvfb.display" ] || { echo "run-wine-tests: Xvfb did not start" >&2; cat "$logs/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$logs/xvfb.display")"
fi
wine64 wineboot -i > "$logs/wineboot.log" 2>&1
wineserver -w  # the prefix is written out before the suites copy it

mapfile -t suites < <(find "$build/tests" -name 'test_*.exe' | sort)
[ ${#suites[@]} -gt 0 ] || { echo "run-wine-tests: no suites under $build/tests"; exit 1; }
# A suite's prefix: the registry of the built one, its drive C shared.
make_prefix() {
  prefix="$suite_prefixes/$1"
  rm -rf "$prefix"
  mkdir -p "$prefix/dosdevices"
  cp -p "$WINEPREFIX"/system.reg "$WINEPREFIX"/user.reg "$WINEPREFIX"/userdef.reg "$WINEPREFIX"/.update-timestamp "$prefix"/
  ln -s "$WINEPREFIX/drive_c" "$prefix/drive_c"
  ln -s ../drive_c "$prefix/dosdevices/c:"
  ln -s / "$prefix/dosdevices/z:"
}
rm -rf "$suite_prefixes"
for exe in "${suites[@]}"; do make_prefix "$(basename "$exe" .exe)"; done
run_one() {
  exe="$1"
  name="$(basename "$exe" .exe)"
  start=$(date +%s)
  if (cd "$(dirname "$exe")" && WINEPREFIX="$suite_prefixes/$name" timeout 600 wine64 "$exe" > "$logs/$name.log" 2>&1); then
    echo "PASS $name ($(( $(date +%s) - start ))s)"
  else
    echo "FAIL $name ($(( $(date +%s) - start ))s), see $logs/$name.log"
    grep -E '^\[  FAILED  \]|Failure' "$logs/$name.log" | head -20 || true
    return 1
  fi
}
export -f run_one
export logs suite_prefixes
status=0
printf '%s\n' "${suites[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || status=1
grep -h '^\[  SKIPPED \] [A-Za-z].*(' "$logs"/*.log | sed 's/ ([0-9]* ms)//; s/^/skipped: /' | sort -u || true
exit $status
