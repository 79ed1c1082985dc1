#!/usr/bin/env bash
# Builds the HEX loader fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time. Exits non-zero
# when the fuzzer finds a crash or a broken invariant; the input that did it
# is left in build/fuzz/artifacts/.
#
#   VEXLO_FUZZ_SECONDS  run time in seconds (default 30)
#   CLANGXX             compiler (default clang++)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${VEXLO_FUZZ_SECONDS:-30}"
cxx="${CLANGXX:-clang++}"
out=build/fuzz

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found; install clang and its runtime (libFuzzer)" >&2
  exit 1
fi

mkdir -p "$out/corpus" "$out/artifacts"
echo "fuzz: building $out/fuzz_load_file"
"$cxx" -std=c++20 -g -O1 -Wall -Wextra -Wpedantic -Werror \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
  -I src \
  tests/fuzz/fuzz_load_file.cpp src/core/programmer/hex_image.cpp src/core/util/strfmt.cpp \
  -o "$out/fuzz_load_file"

# The seeds are copied so that what the fuzzer adds stays out of the repository;
# the working corpus is kept between runs and grows.
cp tests/fuzz/corpus/* "$out/corpus/"

echo "fuzz: running for ${seconds}s"
log="$out/fuzz.log"
status=0
"$out/fuzz_load_file" "$out/corpus" \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -dict=tests/fuzz/hex.dict -artifact_prefix="$out/artifacts/" \
  -print_final_stats=1 >"$log" 2>&1 || status=$?

if [[ $status -ne 0 ]]; then
  tail -n 60 "$log" >&2
  echo "fuzz: FAILED (exit $status); full log in $log, inputs in $out/artifacts/" >&2
  exit "$status"
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
echo "fuzz: clean"
