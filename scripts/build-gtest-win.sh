#!/usr/bin/env bash
# Builds GoogleTest from Debian's source package (/usr/src/googletest) with
# the Windows cross compiler and installs it under <prefix>. Does nothing
# when that prefix already holds it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${1:?usage: build-gtest-win.sh <prefix>}"
src=/usr/src/googletest
if [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then exit 0; fi
work="$prefix.build"
cmake -S "$src" -B "$work" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null
cmake --build "$work" -j "${JOBS:-8}"
cmake --install "$work" > /dev/null
