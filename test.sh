#!/usr/bin/env bash
# Fuzzes the HEX loader for a bounded time, runs the threaded tests under
# ThreadSanitizer, cross-builds for Windows (x86-64 with the window, i686)
# and runs every test of both under Wine (the i686 ones through qemu's
# emulation), builds vexlo with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, and runs every test through
# CTest (Qt tests offscreen), ending with its summary. The first run on a
# machine also builds Qt for Windows and the i686 root, which later runs
# find in the cache (scripts/cache-dir.sh).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

# Bounded fuzzing of the HEX loader (clang, libFuzzer, ASan, UBSan);
# VEXLO_FUZZ_SECONDS sets its time (default 30 s).
./scripts/fuzz.sh

# The threaded tests once more under ThreadSanitizer (races, deadlocks).
./scripts/tsan.sh

# The Windows builds (mingw-w64, x86-64 and i686) and their tests under
# Wine; the zips of both, each run from where it was unpacked.
./scripts/cross-windows.sh --package

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVEXLO_SANITIZE=ON -DVEXLO_WERROR=ON -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd build/asan
ctest --output-on-failure -j "$(nproc)"
