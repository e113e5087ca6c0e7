#!/usr/bin/env bash
# Fails when a C++ file of the project differs from .clang-format, naming the files to fix.
# Fix them with: clang-format -i FILE...
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
mapfile -t files < <(find src ctl guard tests bench fuzz -type f \( -name '*.cpp' -o -name '*.hpp' \) | sort)
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
  echo "These files differ from .clang-format (run clang-format -i on them):" >&2
  grep -o '^[^:]*\.[ch]pp' <<<"$report" | sort -u | sed 's/^/  /' >&2
  exit 1
fi
