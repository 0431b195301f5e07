#!/usr/bin/env bash
# Runs the test suites of a Windows build under wine, in parallel: one wine
# process per suite on one wineserver kept alive for the run, in a wine
# prefix of the build's own, with an X server (Xvfb) for the window tests.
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

xvfb_pid=""
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ] && command -v Xvfb > /dev/null; then
  display=":$(( 90 + RANDOM % 100 ))"
  Xvfb "$display" -nolisten tcp > "$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY="$display"
fi
wineserver -p  # persistent: the suites share one server instead of each starting its own
wine64 wineboot -i > "$logs/wineboot.log" 2>&1

mapfile -t suites < <(find "$build/tests" -name 'test_*.exe' | sort)
[ ${#suites[@]} -gt 0 ] || { echo "run-wine-tests: no suites under $build/tests"; exit 1; }
run_one() {
  exe="$1"
  name="$(basename "$exe" .exe)"
  start=$(date +%s)
  if (cd "$(dirname "$exe")" && timeout 600 wine64 "$exe" > "$logs/$name.log" 2>&1); then
    echo "PASS $name ($(( $(date +%s) - start ))s)"
  else
    echo "FAIL $name ($(( $(date +%s) - start ))s), see $logs/$name.log"
    grep -E '^\[  FAILED  \]|Failure' "$logs/$name.log" | head -20 || true
    return 1
  fi
}
export -f run_one
export logs
status=0
printf '%s\n' "${suites[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {} || status=1
grep -h '^\[  SKIPPED \] [A-Za-z].*(' "$logs"/*.log | sed 's/ ([0-9]* ms)//; s/^/skipped: /' | sort -u || true
exit $status
