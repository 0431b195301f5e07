#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds a small C consumer
# against the installed tree twice, through pkg-config and through
# find_package(Gafren), then runs both on the build's stand-in folder.
#   scripts/check-install.sh [<build dir>]    (default: build)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
consumer=tests/install/consumer

cmake --install "$build" --prefix "$prefix" > "$work/install.log"
libdir=$(dirname "$(find "$prefix" -name libgafren.so.1 -print -quit)")
for f in "$libdir/libgafren.so" "$prefix/include/gafren.h" "$libdir/pkgconfig/gafren.pc" \
         "$libdir/cmake/Gafren/GafrenConfig.cmake"; do
  [ -e "$f" ] || { echo "check-install: $f was not installed" >&2; exit 1; }
done

echo "== consumer through pkg-config"
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs gafren)
# shellcheck disable=SC2086  # the flags are words
cc -std=c99 -Wall -Wextra -Werror "$consumer/consumer.c" $flags -o "$work/consumer-pc"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc" "$build/standins"

echo "== consumer through find_package(Gafren)"
cmake -S "$consumer" -B "$work/consumer-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" > "$work/configure.log"
cmake --build "$work/consumer-build" > "$work/build.log"
LD_LIBRARY_PATH="$libdir" "$work/consumer-build/consumer" "$build/standins"
echo "== installed tree works both ways"
