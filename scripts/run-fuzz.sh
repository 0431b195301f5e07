#!/usr/bin/env bash
# Runs every fuzz target listed in <build>/fuzzers.list for <seconds> each.
set -euo pipefail
build="${1:-build-fuzz}"
secs="${2:-20}"
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
list="$build/fuzzers.list"
[ -f "$list" ] || { echo "run-fuzz: no $list"; exit 1; }
fail=0; ran=0
while read -r name corpus; do
  [ -n "$name" ] || continue
  work="$(mktemp -d)"
  dirs=("$work")
  if [ "$corpus" != "-" ]; then
    case "$corpus" in /*) ;; *) corpus="$src/$corpus" ;; esac
    [ -d "$corpus" ] || { echo "run-fuzz: $name: no corpus $corpus"; fail=1; continue; }
    cp -r "$corpus/." "$work/"
  fi
  echo "run-fuzz: $name for ${secs}s"
  if ! "$build/fuzzers/$name" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
        -print_final_stats=0 "${dirs[@]}" >"$work.log" 2>&1; then
    echo "run-fuzz: $name FAILED"; tail -n 60 "$work.log"; fail=1
  else
    ran=$((ran+1))
  fi
  rm -rf "$work" "$work.log"
done < "$list"
echo "run-fuzz: $ran passed, $fail failed"
exit $fail
