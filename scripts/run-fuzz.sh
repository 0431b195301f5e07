#!/usr/bin/env bash
# Runs every fuzz target listed in <build>/fuzzers.list for <seconds> each,
# several at once (half the cores; GAFREN_FUZZ_JOBS overrides).
set -euo pipefail
build="${1:-build-fuzz}"
secs="${2:-20}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
list="$build/fuzzers.list"
[ -f "$list" ] || { echo "run-fuzz: no $list"; exit 1; }
jobs="${GAFREN_FUZZ_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

run_one() {
  local name="$1" corpus="$2" work
  work="$(mktemp -d)"
  if [ "$corpus" != "-" ]; then
    case "$corpus" in /*) ;; *) corpus="$src/$corpus" ;; esac
    if [ ! -d "$corpus" ]; then
      echo "run-fuzz: $name: no corpus $corpus" > "$results/$name.fail"
      rm -rf "$work"
      return
    fi
    cp -r "$corpus/." "$work/"
  fi
  if "$build/fuzzers/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
       -print_final_stats=0 "$work" > "$work.log" 2>&1; then
    echo "run-fuzz: $name ran ${secs}s" > "$results/$name.ok"
  else
    { echo "run-fuzz: $name FAILED"; tail -n 60 "$work.log"; } > "$results/$name.fail"
  fi
  rm -rf "$work" "$work.log"
}

running=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  run_one "$name" "$corpus" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done < "$list"
wait

passed=0; failed=0
for f in "$results"/*.ok; do [ -e "$f" ] && { cat "$f"; passed=$((passed + 1)); }; done
for f in "$results"/*.fail; do [ -e "$f" ] && { cat "$f"; failed=$((failed + 1)); }; done
echo "run-fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
