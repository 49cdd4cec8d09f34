#!/usr/bin/env bash
# The application configures without anything only the tests need: a fresh tree configured with
# GoogleTest, Google Benchmark and Qt Test hidden has the application's target and no test or
# benchmark targets. Only cmake's configure step runs; nothing is compiled.
set -euo pipefail
source_dir="$1"
cmake_command="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$cmake_command" -S "$source_dir" -B "$work/build" -G Ninja \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6Test=ON >"$work/configure.log" 2>&1 ||
  { echo "the application does not configure without the test packages:"; cat "$work/configure.log"; exit 1; }
"$cmake_command" --build "$work/build" --target help >"$work/targets.txt"
grep -qE '^quorix(:| )' "$work/targets.txt" || { echo "no quorix target"; exit 1; }
if grep -qE '(_test|_bench|_replay):' "$work/targets.txt"; then
  echo "test targets in a tree without the test packages:"; grep -E '(_test|_bench|_replay):' "$work/targets.txt" | head; exit 1
fi
echo "configured without the test packages"
