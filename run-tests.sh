#!/usr/bin/env bash
# Builds and tests everything: host (with the JVM tests and the install check), ASan+UBSan
# (Java included), TSan, arm64 under qemu-user, a bounded fuzzing run, and formatting.
# A job whose tools are missing is skipped with a note, except under CI=true, where every job
# must run (.ci/run installs the tools first).
# Usage: ./run-tests.sh [job ...]   jobs: format host asan tsan arm64 fuzz (default: all)
set -uo pipefail
cd "$(dirname "$0")"
jobs=("$@")
[ ${#jobs[@]} -eq 0 ] && jobs=(format host asan tsan arm64 fuzz)
fuzz_seconds=${DES_ALG_FUZZ_SECONDS:-60}
passed=0 failed=0 skipped=0
failed_jobs=()

have() { command -v "$1" >/dev/null 2>&1; }

skip_or_fail() { # job, reason
  if [ "${CI:-}" = "true" ]; then
    echo "== $1: cannot run: $2"
    failed=$((failed + 1)); failed_jobs+=("$1")
  else
    echo "== $1: skipped: $2 (sudo bash .ci/run installs what it needs)"
    skipped=$((skipped + 1))
  fi
}

run_job() { # job, command...
  local job=$1; shift
  echo "== $job"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "== $job FAILED"
    failed=$((failed + 1)); failed_jobs+=("$job")
  fi
}

format_check() {
  git ls-files '*.cpp' '*.hpp' '*.h' | xargs clang-format --dry-run --Werror
}

demo_check() {
  cmake --workflow --preset default || return 1
  local out
  out=$(examples/run-demo.sh) || return 1
  echo "$out"
  grep -q '^ciphertext 85E813540F0AB405' <<<"$out"
}

fuzz_job() {
  cmake --workflow --preset fuzz || return 1
  local corpus artifacts
  corpus=$(mktemp -d) artifacts=build/fuzz/artifacts/
  mkdir -p "$artifacts"
  # Findings are written to build/fuzz/artifacts/; keep them in tests/fuzz/regressions.
  build/fuzz/tests/des_fuzz -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" tests/fuzz/seeds tests/fuzz/regressions
  local status=$?
  rm -rf "$corpus"
  return $status
}

for job in "${jobs[@]}"; do
  case "$job" in
    format) if have clang-format; then run_job format format_check; else skip_or_fail format "no clang-format"; fi ;;
    host) run_job host demo_check ;;
    asan) run_job asan cmake --workflow --preset asan ;;
    tsan) run_job tsan cmake --workflow --preset tsan ;;
    arm64)
      if have aarch64-linux-gnu-g++ && have qemu-aarch64; then
        run_job arm64 cmake --workflow --preset arm64
      else
        skip_or_fail arm64 "needs g++-aarch64-linux-gnu and qemu-user"
      fi ;;
    fuzz)
      if have clang++; then run_job fuzz fuzz_job; else skip_or_fail fuzz "needs clang"; fi ;;
    *) echo "unknown job '$job'"; failed=$((failed + 1)); failed_jobs+=("$job") ;;
  esac
done

[ ${#failed_jobs[@]} -gt 0 ] && echo "failed jobs: ${failed_jobs[*]}"
echo "jobs: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
