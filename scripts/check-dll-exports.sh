#!/usr/bin/env bash
# The export table of Gafren.dll must name exactly the GF_ functions that
# the Linux library exports.
# usage: check-dll-exports.sh <libgafren.so.1> <Gafren.dll>
set -euo pipefail
so="${1:?usage: check-dll-exports.sh <libgafren.so.1> <Gafren.dll>}"
dll="${2:?usage: check-dll-exports.sh <libgafren.so.1> <Gafren.dll>}"
linux="$(mktemp)"
windows="$(mktemp)"
trap 'rm -f "$linux" "$windows"' EXIT
nm -D --defined-only "$so" | awk '$2 == "T" { print $3 }' | sort > "$linux"
x86_64-w64-mingw32-objdump -p "$dll" \
  | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ { print $NF }' | sort > "$windows"
if ! diff -u --label "$so" "$linux" --label "$dll" "$windows"; then
  echo "check-dll-exports: the export lists differ"
  exit 1
fi
echo "check-dll-exports: $(wc -l < "$windows") exports, the same in both"
