#!/usr/bin/env bash
# Checks that a test program, run as the Android-object tests run it, loads libdes_alg.so from the
# Android build and libc.so from the glibc shim, and that the shim exports exactly bionic's
# listed names, each as name@LIBC.
# Usage: check_loaded.sh ANDROID_OBJECT_DIR SHIM_DIR BIONIC_NAMES host|qemu LAUNCHER... PROGRAM
set -u
object_dir=$1 shim_dir=$2 names=$3 mode=$4
shift 4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if [ "$mode" = qemu ]; then
  loaded=$(QEMU_SET_ENV=LD_TRACE_LOADED_OBJECTS=1 "$@" 2>&1)
else # the launcher is `env LD_LIBRARY_PATH=...`: the trace must reach the program, not env
  loaded=$("${@:1:$#-1}" LD_TRACE_LOADED_OBJECTS=1 "${@: -1}" 2>&1)
fi
echo "$loaded"
grep -qE "^\s*libdes_alg\.so => $object_dir/libdes_alg\.so " <<<"$loaded" ||
  fail "libdes_alg.so is not loaded from $object_dir"
for lib in libc.so libdl.so libm.so; do
  grep -qE "^\s*$lib => $shim_dir/$lib " <<<"$loaded" || fail "$lib is not loaded from $shim_dir"
done

want=$(grep -v '^#' "$names" | awk 'NF {print $1 "@LIBC"}' | sort)
have=$(readelf --dyn-syms -W "$shim_dir/libc.so" | awk '$7 != "UND" && $8 ~ /@LIBC$/ {print $8}' | sort)
[ "$want" = "$have" ] || { fail "the shim's LIBC names differ from $names"; diff <(echo "$want") <(echo "$have"); }
[ "$failures" -eq 0 ] && echo "the Android object and the shim are what the tests load"
[ "$failures" -eq 0 ]
