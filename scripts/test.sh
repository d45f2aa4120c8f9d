#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal build and once
# under AddressSanitizer and UndefinedBehaviorSanitizer; runs the bus, link, torbank and
# libpellar tests under ThreadSanitizer; then runs each fuzz target briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/setup.sh"

run_suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== normal build =="
run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== installed package check =="
bash "$root/scripts/check-install.sh" "$root/build"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DPELLAR_SANITIZE=ON
echo "== ThreadSanitizer build: the bus, the link, torbank and libpellar =="
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLAR_SANITIZE=thread \
  -DPELLAR_BUILD_NODE_ADDON=OFF
cmake --build "$root/build-tsan" -j"$jobs"
# Every report fails its test, in the test processes and in the daemons they start.
TSAN_OPTIONS="halt_on_error=1 suppressions=$root/scripts/tsan.supp" \
  ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -R '^(vantel|coprocessor|sim\.link|torbank|pellar)\.'
echo "== fuzzing, a bounded time per target =="
FUZZ_SECONDS=${FUZZ_SECONDS:-20} bash "$root/scripts/fuzz.sh"
