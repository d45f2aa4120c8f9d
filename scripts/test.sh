#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in stages: the format check of the
# sources, a normal build, the install check, AddressSanitizer and UndefinedBehaviorSanitizer, ThreadSanitizer (the bus,
# the link, torbank and libpellar), and each fuzz target for a bounded time. A failing stage
# is reported and the later ones still run; the command fails at the end if any failed.
# Each stage's whole output goes to test-logs/STAGE.log; the terminal gets one summary line
# per stage and a final "N passed, N failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
logs="$root/test-logs"
mkdir -p "$logs"

bash "$root/scripts/setup.sh" || exit 1

suite() {
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" && cmake --build "$dir" -j"$jobs" &&
    ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

normal() { suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo; }
install_check() { bash "$root/scripts/check-install.sh" "$root/build"; }
sanitizers() { suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DPELLAR_SANITIZE=ON; }
thread_sanitizer() {
  cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLAR_SANITIZE=thread \
    -DPELLAR_BUILD_NODE_ADDON=OFF && cmake --build "$root/build-tsan" -j"$jobs" &&
    # Every report fails its test, in the test processes and in the daemons they start.
    TSAN_OPTIONS="halt_on_error=1" \
      ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -R '^(vantel|coprocessor|sim\.link|torbank|pellar)\.'
}
format_check() { bash "$root/scripts/format.sh" --check; }
fuzz() { FUZZ_SECONDS=${FUZZ_SECONDS:-20} bash "$root/scripts/fuzz.sh"; }

summary=()
passed=0
failed=0

# run_stage NAME FUNCTION: runs one stage into its log and adds its counts. A stage that runs
# CTest counts its tests; any other counts as one test. A stage that fails with no failed
# test (a build error, say) counts one failure.
run_stage() {
  local name=$1 log="$logs/$1.log" start=$SECONDS status=0
  echo "== $name (output in $log)"
  "$2" > "$log" 2>&1 || status=$?
  local total=0 bad=0 line
  while read -r line; do
    [[ $line =~ tests\ passed,\ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]] || continue
    bad=$((bad + BASH_REMATCH[1]))
    total=$((total + BASH_REMATCH[2]))
  done < "$log"
  if [ "$total" -eq 0 ]; then total=1; [ "$status" -eq 0 ] || bad=1; fi
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then bad=1; total=$((total + 1)); fi
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  # The names of failed tests, as CTest lists them at its end.
  grep -E '^[[:space:]]+[0-9]+ - .* \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)' "$log" |
    sed "s/^[[:space:]]*/   $name: /"
  local verdict=passed
  [ "$status" -eq 0 ] || verdict="FAILED (exit $status; see $log)"
  summary+=("$(printf '%-17s %5d passed, %3d failed, %4ds  %s' "$name:" $((total - bad)) "$bad" $((SECONDS - start)) "$verdict")")
}

run_stage format format_check
run_stage normal normal
run_stage install-check install_check
run_stage sanitizers sanitizers
run_stage thread-sanitizer thread_sanitizer
run_stage fuzz fuzz

echo
for line in "${summary[@]}"; do echo "$line"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
