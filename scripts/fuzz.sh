#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs each for a bounded time (FUZZ_SECONDS, default 30), starting from
# the committed corpus in tests/fuzz/corpus/. New corpus entries stay in build-fuzz/; a crash
# leaves its input in build-fuzz/artifacts/<target>/ and makes the script fail.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
command -v clang++ >/dev/null || { echo "fuzz.sh needs clang and libclang-rt (scripts/setup.sh installs them)"; exit 1; }
targets=(stream_reader packet node_info torbank_commands sim_frame mqtt_commands)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DPELLAR_SANITIZE=ON -DPELLAR_FUZZ=ON -DPELLAR_BUILD_NODE_ADDON=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# Sockets of the targets live in the build tree, also when a crash leaves them behind.
export TMPDIR=$build/tmp
mkdir -p "$TMPDIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t/
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz $t for ${seconds} s =="
  # The targets' own diagnostics (one line per bad document) are muted; libFuzzer and the
  # sanitizers still report on their own descriptor.
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=3 -print_final_stats=1 -dict="$root/tests/fuzz/dict/bson_keys.dict" \
      -artifact_prefix="$artifacts" "$corpus" "$root/tests/fuzz/corpus/$t"; then
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found crashes in: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzzing: no crash in ${targets[*]}"
