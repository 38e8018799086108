#!/usr/bin/env bash
# The exported-name list (cmake/ExportedSymbols.cmake) against what des_alg.h's declarations
# mangle to: the undefined symbols of an object that refers to each declared function.
# Usage: check_header_names.sh OBJECT "NAME ..."
set -u
object=$1
want=$(tr ' ' '\n' <<<"$2" | grep -v '^$' | sort)
got=$(${NM:-nm} -u "$object" | awk '{print $2}' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: des_alg.h declares other names than cmake/ExportedSymbols.cmake lists"
  diff <(echo "$want") <(echo "$got") | sed 's/^/  /'
  exit 1
fi
echo "des_alg.h mangles to the $(wc -l <<<"$got") listed names"
