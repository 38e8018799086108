#!/usr/bin/env bash
# Checks what a host application relies on in the built shared object:
#   soname libdes_alg.so; exactly the expected defined dynamic symbols (no unmangled twins, no
#   internals, no C++ runtime); only the C runtime as a dependency; BIND_NOW and RELRO; no text
#   relocations; a non-executable stack; every LOAD segment aligned to 16 KiB.
# Usage: check_elf.sh LIBRARY EXPECTED_SYMBOLS_FILE
set -u
lib=$1
expected=$2
readelf=${READELF:-readelf}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

dynamic=$("$readelf" -dW "$lib") || { echo "cannot read $lib"; exit 1; }
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "libdes_alg.so" ] || fail "soname is '$soname', expected libdes_alg.so"
[ "$(basename "$lib")" = "libdes_alg.so" ] || fail "file name is $(basename "$lib")"

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic" | sort | tr '\n' ' ')
for n in $needed; do
  case "$n" in
    libc.so*|libdl.so*|libm.so*) ;;
    *) fail "needs $n at run time; only the C runtime is allowed" ;;
  esac
done
grep -q 'TEXTREL' <<<"$dynamic" && fail "has text relocations"
grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW' <<<"$dynamic" || fail "not linked with -z now"

segments=$("$readelf" -lW "$lib")
grep -q 'GNU_RELRO' <<<"$segments" || fail "no RELRO segment"
stack=$(awk '$1 == "GNU_STACK" {print $7}' <<<"$segments")
[ "$stack" = "RW" ] || fail "stack flags are '$stack', expected RW (non-executable)"
while read -r align; do
  [ $((align)) -ge 16384 ] || fail "LOAD segment aligned to $align, below 16 KiB"
done < <(awk '$1 == "LOAD" {print $NF}' <<<"$segments")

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
echo "ELF checks passed for $lib: $(wc -l <<<"$actual") exported symbols"
