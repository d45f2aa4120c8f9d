#!/usr/bin/env bash
# Formats the tracked C and C++ sources with clang-format and the project's .clang-format.
#   scripts/format.sh [PATH...]          rewrite the files (all of them, or those below PATHs)
#   scripts/format.sh --check [PATH...]  change nothing; list the files that differ and exit 1
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

check=false
if [[ ${1:-} == --check ]]; then
  check=true
  shift
fi
if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is missing (bash scripts/setup.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- "${@:-.}" | grep -E '\.(c|h|cpp|hpp)$' || true)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "format.sh: no C or C++ sources under ${*:-.}" >&2
  exit 2
fi

if ! $check; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

drift=0
for file in "${files[@]}"; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    drift=1
  fi
done
if [[ $drift -ne 0 ]]; then
  echo "format.sh: the files above differ from .clang-format; run bash scripts/format.sh" >&2
fi
exit $drift
