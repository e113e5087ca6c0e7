# shellcheck shell=bash
# The libFuzzer build and runs that scripts/fuzz and scripts/test share. Sourced from the
# project's root. A target NAME_fuzz is fuzz/NAME_fuzz.cpp, with its seeds in
# fuzz/corpus/NAME_fuzz/ and its dictionary, if any, in fuzz/NAME_fuzz.dict.

fuzz_build=build/fuzz

# Builds every tool and every fuzz target with clang, instrumented (ASan, UBSan, coverage).
fuzz_build_all() {
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVINDLE_WERROR=ON -DVINDLE_FUZZ=ON -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF
  cmake --build "$fuzz_build"
}

# The targets of the build, one a line.
fuzz_targets() {
  cat "$fuzz_build/fuzz/targets.txt"
}

# fuzz_run TARGET SECONDS CORPUS [quiet]
# Runs TARGET for SECONDS from CORPUS (where the inputs it finds go) and its seeds (only read).
# libFuzzer's output goes to the terminal, or with `quiet` only when the run fails. A fault
# (crash, sanitizer report, leak, an input running over 10 s, memory over 2 GiB) fails the run;
# the input that caused it is saved in build/fuzz/artifacts/ and shown.
fuzz_run() {
  local target=$1 seconds=$2 corpus=$3 quiet=${4:-}
  local artifacts=$fuzz_build/artifacts
  local args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$artifacts/")
  [[ -f fuzz/$target.dict ]] && args+=(-dict="fuzz/$target.dict")
  local dirs=("$corpus")
  [[ -d fuzz/corpus/$target ]] && dirs+=("fuzz/corpus/$target")
  mkdir -p "$corpus" "$artifacts"
  local -x UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
  local log status=0
  log=$(mktemp)
  # The outer time-out is for a run libFuzzer itself cannot end (stuck outside the target).
  local run=(timeout -k 10 $((seconds + 120)) "$fuzz_build/fuzz/$target" "${args[@]}" "${dirs[@]}")
  if [[ -n "$quiet" ]]; then
    "${run[@]}" >"$log" 2>&1 || status=$?
  else
    "${run[@]}" 2>&1 | tee "$log" || status=$?
  fi
  if [[ $status -eq 0 ]]; then
    rm -f "$log"
    return 0
  fi
  if [[ -n "$quiet" ]]; then
    # Without the progress lines: the start, the report and where the input went.
    { grep -v '^#[0-9]' "$log" || true; } | tail -n 200 >&2
  fi
  if ((status == 124 || status == 137)); then
    echo "FAILED: fuzz target $target did not end within $((seconds + 120)) s" >&2
  else
    echo "FAILED: fuzz target $target (exit status $status)" >&2
  fi
  fuzz_show_input "$target" "$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)"
  rm -f "$log"
  return 1
}

# fuzz_show_input TARGET FILE: prints the input of a fault, readable and as base64 to copy.
fuzz_show_input() {
  local target=$1 input=$2
  if [[ -z "$input" || ! -f "$input" ]]; then
    echo "No input was saved: the run failed outside any input (see above)." >&2
    return
  fi
  local size
  size=$(stat -c %s "$input")
  {
    echo "Input that caused it: $input ($size bytes)"
    od -A d -t x1z -v -N 4096 "$input"
    if ((size <= 65536)); then
      echo "As base64 (base64 -d into a FILE, then run $fuzz_build/fuzz/$target FILE):"
      base64 "$input"
    fi
  } >&2
}

# fuzz_check_all SECONDS: every target for SECONDS from its seeds alone, quietly; fails when
# any fails, after running them all.
fuzz_check_all() {
  local seconds=$1 target status=0 corpus
  corpus=$(mktemp -d)
  for target in $(fuzz_targets); do
    if fuzz_run "$target" "$seconds" "$corpus/$target" quiet; then
      echo "fuzz target $target: no fault in $seconds s"
    else
      status=1
    fi
  done
  rm -rf "$corpus"
  return "$status"
}
