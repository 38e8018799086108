#!/usr/bin/env bash
# Builds and tests everything: host (with the JVM tests and the install check), ASan+UBSan
# (Java included), TSan, arm64 under qemu-user with g++ and with clang (the arm64 JVM tests
# included where Debian's arm64 JDK is installed), a bounded fuzzing run, and formatting.
# A job whose tools are missing is skipped with a note, except under CI=true, where every job
# must run (.ci/run installs the tools first).
set -uo pipefail
cd "$(dirname "$0")"
all_jobs=(format sbox host asan tsan debug msan arm64 arm64-clang android fuzz)

usage() {
  cat <<USAGE
Usage: ./run-tests.sh [job ...]
Jobs (default: all, in this order): ${all_jobs[*]}
  format       clang-format check of every C++ source
  sbox         the S-box circuits regenerated from the seed log, compared with the header
  host         host build, every test, the Java tests in the JVM, the demo
  asan, tsan   the same under ASan+UBSan, and the native tests under TSan
  debug        a Debug build (the library's own code still at -O3) and its tests
  msan         the constant-time driver under MemorySanitizer (every variant the CPU has)
  arm64        g++ cross build, tests under qemu-user's default CPU and a Cortex-A76 model
               (with the arm64 JVM where installed)
  arm64-clang  the same with clang, the compiler the Android NDK ships
  android      the android presets (arm64-v8a, x86_64; API 21 and 35) over a stand-in NDK,
               check_elf and bionic's imports, the tests against the Android-linked objects
               (arm64 under qemu-user), the Gradle route, APK and AAR layouts
  fuzz         libFuzzer target, regressions, then DES_ALG_FUZZ_SECONDS (60) of fuzzing
Ends with "jobs: N passed, N failed, N skipped" and each job's time.
sudo bash .ci/run installs every tool a job needs, then runs all jobs (as CI does).
USAGE
}

jobs=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown option '$arg'" >&2; usage >&2; exit 2 ;;
    *) jobs+=("$arg") ;;
  esac
done
[ ${#jobs[@]} -eq 0 ] && jobs=("${all_jobs[@]}")
for job in "${jobs[@]}"; do # refuse an unknown job before running anything
  case " ${all_jobs[*]} " in
    *" $job "*) ;;
    *) echo "unknown job '$job'" >&2; usage >&2; exit 2 ;;
  esac
done
fuzz_seconds=${DES_ALG_FUZZ_SECONDS:-60}
# Builds and test runs as wide as the machine unless the caller says otherwise (the presets leave
# it to these two).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
passed=0 failed=0 skipped=0
failed_jobs=()
timings=()

have() { command -v "$1" >/dev/null 2>&1; }

# What every host build needs: CMake, g++, GoogleTest (Debian's sources or an installed one) and
# a JDK's jni.h (the library's Java bridge).
host_tools_missing() {
  local missing=()
  have cmake || missing+=(cmake)
  have g++ || missing+=(g++)
  [ -e /usr/src/googletest/CMakeLists.txt ] || [ -e /usr/include/gtest/gtest.h ] ||
    missing+=(googletest)
  have javac || missing+=("a JDK")
  [ ${#missing[@]} -eq 0 ] || echo "needs ${missing[*]}"
}

skip_or_fail() { # job, reason
  if [ "${CI:-}" = "true" ]; then
    echo "== $1: cannot run: $2" >&2
    failed=$((failed + 1)); failed_jobs+=("$1")
    timings+=("$1: cannot run")
  else
    echo "== $1: skipped: $2 (sudo bash .ci/run installs what it needs)"
    skipped=$((skipped + 1))
    timings+=("$1: skipped")
  fi
}

run_job() { # job, command...
  local job=$1; shift
  local start=$SECONDS
  echo "== $job"
  if "$@"; then
    passed=$((passed + 1))
    timings+=("$job: passed in $((SECONDS - start)) s")
  else
    echo "== $job FAILED" >&2
    failed=$((failed + 1)); failed_jobs+=("$job")
    timings+=("$job: FAILED after $((SECONDS - start)) s")
  fi
}

format_check() {
  git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror
}

# The committed circuits are what the generator makes of the seed log: a build of the search
# alone (no tests, no Java), then synthesize.py --check.
sbox_check() {
  cmake -S . -B build/sbox -DCMAKE_BUILD_TYPE=Release -DDES_ALG_WERROR=ON -DDES_ALG_TESTS=OFF \
    -DDES_ALG_JNI=OFF >/dev/null || return 1
  cmake --build build/sbox --target sbox_mux_search || return 1
  tools/sbox_circuits/synthesize.py --check --search build/sbox/tools/sbox_mux_search \
    --jobs "$CMAKE_BUILD_PARALLEL_LEVEL"
}

demo_check() {
  cmake --workflow --preset default || return 1
  local out
  out=$(examples/run-demo.sh) || return 1
  echo "$out"
  grep -q '^ciphertext 85E813540F0AB405' <<<"$out"
}

# qemu-user's default CPU model has the SHA3 extension, so the workflow's tests run the NEON
# variant with EOR3 and BCAX; a Cortex-A76 model has none, and its run takes plain NEON.
arm64_job() {
  cmake --workflow --preset "$1" || return 1
  QEMU_CPU=cortex-a76 ctest --preset "$1"
}

fuzz_job() {
  cmake --workflow --preset fuzz || return 1
  local corpus artifacts
  corpus=$(mktemp -d) artifacts=build/fuzz/artifacts/
  mkdir -p "$artifacts"
  # Findings are written to build/fuzz/artifacts/; keep them in tests/fuzz/regressions.
  local inputs=(tests/fuzz/seeds)
  [ -d tests/fuzz/regressions ] && inputs+=(tests/fuzz/regressions)
  build/fuzz/tests/des_fuzz -max_total_time="$fuzz_seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$corpus" "${inputs[@]}"
  local status=$?
  rm -rf "$corpus"
  return $status
}

for job in "${jobs[@]}"; do
  case "$job" in
    format) if have clang-format; then run_job format format_check; else skip_or_fail format "no clang-format"; fi ;;
    sbox)
      if have python3 && have clang-format; then run_job sbox sbox_check; else skip_or_fail sbox "needs python3 and clang-format"; fi ;;
    host|asan|tsan|debug)
      why=$(host_tools_missing)
      if [ -n "$why" ]; then
        skip_or_fail "$job" "$why"
      elif [ "$job" = host ]; then
        run_job host demo_check
      else
        run_job "$job" cmake --workflow --preset "$job"
      fi ;;
    msan)
      if have clang++; then run_job msan cmake --workflow --preset msan; else skip_or_fail msan "needs clang"; fi ;;
    arm64)
      if have aarch64-linux-gnu-g++ && have qemu-aarch64; then
        run_job arm64 arm64_job arm64
      else
        skip_or_fail arm64 "needs g++-aarch64-linux-gnu and qemu-user"
      fi ;;
    arm64-clang)
      if have clang++ && have aarch64-linux-gnu-g++ && have qemu-aarch64; then
        run_job arm64-clang arm64_job arm64-clang
      else
        skip_or_fail arm64-clang "needs clang, g++-aarch64-linux-gnu (its sysroot) and qemu-user"
      fi ;;
    android)
      if have clang-19 && have ld.lld-19 && have aarch64-linux-gnu-g++ && have qemu-aarch64 &&
         have aapt2 && have zipalign && have apksigner && have ninja && have jq &&
         [ -e /usr/lib/llvm-19/lib/clang/19/lib/linux/libclang_rt.builtins-aarch64.a ]; then
        run_job android bash tests/android/android_job.sh
      else
        skip_or_fail android "needs clang-19, lld-19, libc++-19-dev, libclang-rt-19-dev (amd64 and arm64), g++-aarch64-linux-gnu, qemu-user, aapt, zipalign, apksigner, ninja-build, jq"
      fi ;;
    fuzz)
      if have clang++; then run_job fuzz fuzz_job; else skip_or_fail fuzz "needs clang"; fi ;;
  esac
done

echo
printf '  %s\n' "${timings[@]}"
[ ${#failed_jobs[@]} -gt 0 ] && echo "failed jobs: ${failed_jobs[*]}" >&2
echo "jobs: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
