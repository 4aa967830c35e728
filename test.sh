#!/usr/bin/env bash
# Builds and runs every test: the release build, then the sanitizer builds
# (AddressSanitizer + UndefinedBehaviorSanitizer; ThreadSanitizer without the desktop program). Installs missing packages first; a C++ file
# that is not formatted (scripts/format) fails the run before anything is built, and a
# clang-tidy warning in the engine (scripts/check-tidy) after the release build.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/bootstrap
./scripts/check-format
jobs=$(nproc)
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp}"
for preset in release asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if [ "$preset" = release ]; then ./scripts/check-tidy build/release; fi
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
