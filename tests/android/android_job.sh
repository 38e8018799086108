#!/usr/bin/env bash
# The android job of run-tests.sh: the android presets built through CMake's Android support over
# the stand-in NDK (tools/android-ndk/make-ndk.sh), arm64-v8a and x86_64 at API 21 (the presets)
# and API 35; check_elf and bionic's import list on each object; the native and JVM tests run
# against the API-21 objects (arm64 under qemu-aarch64, x86_64 natively, both through the glibc
# shim); the Gradle route (the NDK's toolchain file, a Debug build, the SDK's CMake minimum);
# an APK and an AAR, their layouts checked.
set -uo pipefail
cd "$(dirname "$0")/../.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-4}
names=tools/android-ndk/bionic-libc-api21.txt
failures=0
step() { echo "-- android: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

step "stand-in NDK"
tools/android-ndk/make-ndk.sh build/android-ndk || exit 1
export ANDROID_NDK=$PWD/build/android-ndk

declare -A preset_abi=([arm64]=arm64-v8a [x86_64]=x86_64)
for abi in arm64 x86_64; do
  for api in 21 35; do
    dir=build/android-$abi
    args=()
    if [ "$api" != 21 ]; then
      dir=build/android-$abi-api$api
      args=(-B "$dir" -DANDROID_PLATFORM=android-$api)
    fi
    step "build android-$abi at API $api into $dir"
    { cmake --preset android-$abi "${args[@]}" >/dev/null && cmake --build "$dir" -j "$jobs"; } ||
      { fail "android-$abi (API $api) does not build"; continue; }
    bash tests/abi/check_elf.sh "$dir/libdes_alg.so" "$dir/generated/des_alg/exported_symbols.txt" \
      "$api" "$names" || fail "check_elf on $dir"
  done
  # The checks bite: the API-21 object's shared first segment is refused at API 35, and an
  # import missing from the list is refused.
  dir=build/android-$abi
  bash tests/abi/check_elf.sh "$dir/libdes_alg.so" "$dir/generated/des_alg/exported_symbols.txt" \
    35 "$names" >/dev/null && fail "check_elf accepts the API-21 segment layout at API 35"
  grep -v '^memcpy ' "$names" >build/android-names-without-memcpy.txt
  bash tests/abi/check_elf.sh "$dir/libdes_alg.so" "$dir/generated/des_alg/exported_symbols.txt" \
    21 build/android-names-without-memcpy.txt >/dev/null &&
    fail "check_elf accepts an import missing from the list"
done

# The tests, built for glibc, run against the Android-linked objects; built by clang-19 as the
# NDK's objects are, so that the internal tests measure that compiler's frames and code as well.
run_suite() { # abi, toolchain args...
  local abi=$1; shift
  local dir=build/android-$abi-tests
  step "native and JVM tests against build/android-$abi/libdes_alg.so"
  { cmake -S . -B "$dir" "$@" -DCMAKE_BUILD_TYPE=Release -DDES_ALG_WERROR=ON \
      -DDES_ALG_TEST_ANDROID_OBJECT=build/android-$abi >/dev/null &&
    cmake --build "$dir" -j "$jobs" >/dev/null &&
    ctest --test-dir "$dir" --output-on-failure --timeout 300; } || fail "tests against android-$abi"
}
run_suite x86_64 -DCMAKE_CXX_COMPILER=clang++-19
run_suite arm64 --toolchain cmake/toolchains/aarch64-linux-gnu-clang.cmake

# The Gradle route: the Android Gradle Plugin calls CMake with the NDK's toolchain file and, for
# its debug variant, CMAKE_BUILD_TYPE=Debug, from the module's CMakeLists.txt.
step "Gradle route: NDK toolchain file, Debug, yourcompany.com"
gradle=build/android-gradle-debug
rm -rf "$gradle"
if cmake -S . -B "$gradle" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ANDROID_NDK/build/cmake/android.toolchain.cmake" \
     -DANDROID_ABI=arm64-v8a -DANDROID_PLATFORM=android-21 -DCMAKE_BUILD_TYPE=Debug \
     -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DDES_ALG_DOMAIN=yourcompany.com -DDES_ALG_TESTS=OFF \
     -DANDROID_STL=c++_static >/dev/null && cmake --build "$gradle" -j "$jobs" >/dev/null; then
  bash tests/abi/check_elf.sh "$gradle/libdes_alg.so" \
    "$gradle/generated/des_alg/exported_symbols.txt" 21 "$names" || fail "check_elf on $gradle"
  # The library's own code is optimised in a Debug build too: its last -O is -O3.
  jq -r '.[] | select(.file | test("/src/")) | .file + " " + ([.command | scan("-O[0-3sz]")] | last)' \
    "$gradle/compile_commands.json" >build/android-gradle-opt.txt
  grep -v ' -O3$' build/android-gradle-opt.txt && fail "library code compiled unoptimised in Debug"
  [ -s build/android-gradle-opt.txt ] || fail "no library source in $gradle/compile_commands.json"
else
  fail "the Gradle route does not configure or build"
fi

step "APK and AAR"
bash tests/android/check_packages.sh build/android-arm64 build/android-x86_64 build/android-packages ||
  fail "APK or AAR layout"

[ "$failures" -eq 0 ] && echo "-- android: all checks passed"
[ "$failures" -eq 0 ]
