#!/usr/bin/env bash
# Checks what a host application relies on in the built shared object:
#   soname libdes_alg.so; exactly the expected defined dynamic symbols (no unmangled twins, no
#   internals, no C++ runtime); only the C runtime as a dependency, and from it only the few
#   functions the code itself calls (no heap, locks, thread-local storage or C++ runtime); nothing
#   run at load or unload (no initialisers or finalisers in the dynamic section or the object);
#   BIND_NOW and RELRO; no text relocations; a non-executable stack; every LOAD segment aligned
#   to 16 KiB; hardened as Android's toolchain builds: stack canaries (__stack_chk_fail
#   imported), code in a segment of its own (not with the ELF headers or read-only data, never
#   writable), and on arm64 the BTI and PAC branch-protection marking.
# An Android object (its minimum API level and the list of bionic's LIBC names given) must also
# need exactly libc.so, libdl.so and libm.so and import only listed names, each as name@LIBC; on
# arm64 it reads the stack guard from its thread's TLS slot, so imports no __stack_chk_guard.
# Below API 30 the NDK links with --no-rosegment, which the library keeps: the unwinders and
# crash symbolization of releases before Android 11 expect code and read-only data in the first
# segment, with the ELF headers, so there code shares that segment (still never writable); from
# API 30 code has a segment of its own, as on Linux.
# Usage: check_elf.sh LIBRARY EXPECTED_SYMBOLS_FILE [ANDROID_MIN_API BIONIC_LIBC_NAMES_FILE]
set -u
lib=$1
expected=$2
android_api=${3:-}
bionic_names=${4:-}
readelf=${READELF:-readelf}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dynamic=$("$readelf" -dW "$lib") || { echo "cannot read $lib"; exit 1; }
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libdes_alg.so" ] || fail "soname is '$soname', expected libdes_alg.so"
[ "$(basename "$lib")" = "libdes_alg.so" ] || fail "file name is $(basename "$lib")"

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
if [ -n "$android_api" ]; then
  [ "$needed" = "libc.so libdl.so libm.so " ] ||
    fail "needs '$needed'; an Android object needs libc.so libdl.so libm.so"
else
  for n in $needed; do
    case "$n" in
      libc.so*|libdl.so*|libm.so*|ld-linux-*.so*) ;; # the loader: arm64 glibc's stack guard
      *) fail "needs $n at run time; only the C runtime is allowed" ;;
    esac
  done
fi
# The library runs no code of its own at load or unload, and neither does anything linked in.
for tag in INIT FINI INIT_ARRAY FINI_ARRAY PREINIT_ARRAY; do
  grep -q "($tag)" <<<"$dynamic" && fail "dynamic section has $tag: code would run at load or unload"
done
while read -r name size; do
  [ $((0x$size)) -eq 0 ] || fail "section $name holds $((0x$size)) bytes of start-up or exit code"
done < <("$readelf" -SW "$lib" | sed -n 's/^ *\[ *[0-9]*\] *//p' |
  awk '$1 ~ /^\.(init|fini|preinit_array|init_array|fini_array|ctors|dtors)$/ {print $1, $5}')

grep -q 'TEXTREL' <<<"$dynamic" && fail "has text relocations"
grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "not linked with -z now"

segments=$("$readelf" -lW "$lib")
grep -q 'GNU_RELRO' <<<"$segments" || fail "no RELRO segment"
stack=$(awk '$1 == "GNU_STACK" {print $7}' <<<"$segments")
[ "$stack" = "RW" ] || fail "stack flags are '$stack', expected RW (non-executable)"
while read -r align; do
  [ $((align)) -ge 16384 ] || fail "LOAD segment aligned to $align, below 16 KiB"
done < <(awk '$1 == "LOAD" {print $NF}' <<<"$segments")

# LOAD lines as "offset flags" (flags such as "R E" span fields 7 to NF-1).
loads=$(awk '$1 == "LOAD" {f = ""; for (i = 7; i < NF; i++) f = f $i; print $2, f}' <<<"$segments")
[ "$(grep -c ' .*E' <<<"$loads")" -eq 1 ] || fail "expected exactly one executable LOAD segment"
grep -qE 'W.*E|E.*W' <<<"$loads" && fail "code is writable"
if [ -n "$android_api" ] && [ "$android_api" -lt 30 ]; then
  grep -qE '^0x0+ R?E$' <<<"$loads" ||
    fail "below API 30 code starts in the first segment, with the headers (--no-rosegment)"
else
  grep -qE '^0x0+ .*E' <<<"$loads" &&
    fail "code shares a segment with the ELF headers (link with -z separate-code)"
fi
"$readelf" --dyn-syms -W "$lib" | grep -q ' UND __stack_chk_fail' ||
  fail "no stack canaries: __stack_chk_fail is not imported (-fstack-protector-strong)"
if "$readelf" -hW "$lib" | grep -q 'Machine:.*AArch64'; then
  "$readelf" -nW "$lib" | grep -q 'AArch64 feature: BTI, PAC' ||
    fail "no BTI and PAC marking (-mbranch-protection=standard, every input branch-protected)"
fi

imports=$("$readelf" --dyn-syms -W "$lib" |
  awk '$7 == "UND" && $8 != "" && NR > 3 {print $8}' | sed 's/@.*//' | sort -u)
if [ -n "$android_api" ]; then
  allowed=$(grep -v '^#' "$bionic_names" | awk 'NF {print $1}')
  while read -r import; do
    name=${import%%@*}
    [ "$import" = "$name@LIBC" ] || fail "imports $import, not versioned LIBC"
    grep -qx "$name" <<<"$allowed" || fail "imports $name, which is not in $bionic_names"
  done < <("$readelf" --dyn-syms -W "$lib" | awk '$7 == "UND" && $8 != "" {print $8}')
  "$readelf" -hW "$lib" | grep -q 'Machine:.*AArch64' &&
    "$readelf" --dyn-syms -W "$lib" | grep -q ' UND __stack_chk_guard' &&
    fail "imports __stack_chk_guard: the Android arm64 guard is read from TLS"
else
  # Imports: what the compiler emits calls to (memcpy, memset), the stack canary's failure path,
  # and on arm64 the CPU probe's hardware capabilities and glibc's stack guard word. Anything more
  # (malloc, pthread_*, __tls_get_addr, __cxa_*, stdio) means a runtime came in with the code.
  allowed_imports="memcpy memset __stack_chk_fail"
  if "$readelf" -hW "$lib" | grep -q 'Machine:.*AArch64'; then
    allowed_imports+=" getauxval __stack_chk_guard"
  fi
  for name in $imports; do
    case " $allowed_imports " in
      *" $name "*) ;;
      *) fail "imports $name; allowed: $allowed_imports" ;;
    esac
  done
fi

actual=$("$readelf" --dyn-syms -W "$lib" |
  awk '$7 != "UND" && $5 != "LOCAL" && $8 != "" && NR > 3 {print $8}' | sed 's/@.*//' | sort -u)
want=$(grep -v '^$' "$expected" | sort -u)
if [ "$actual" != "$want" ]; then
  fail "exported symbols differ from the interface"
  diff <(echo "$want") <(echo "$actual") | sed 's/^/  /'
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures ELF check(s) failed for $lib"
  exit 1
fi
echo "ELF checks passed for $lib: $(wc -l <<<"$actual") exported symbols," \
  "imports: $(tr '\n' ' ' <<<"$imports")"
