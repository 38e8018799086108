#!/usr/bin/env bash
# Guest instructions on arm64 per case, this library against libcrypto, counted under qemu-user
# by the plugin built with the host benchmarks. Deterministic: the same binaries give the same
# figures on any machine.
# Usage: bench/arm64_insn_counts.sh HOST_BUILD_DIR ARM64_BUILD_DIR [ARM64_BUILD_DIR ...]
#   e.g. bench/arm64_insn_counts.sh build/default build/arm64 build/arm64-clang
set -euo pipefail
host=$1
shift
plugin=$host/bench/libqemu_insn_count.so
[ -f "$plugin" ] || { echo "no $plugin: build the host benchmarks first"; exit 1; }
runtime=(-L /)
[ -e /lib/ld-linux-aarch64.so.1 ] ||
  runtime=(-L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
small=1000 large=5000
out=$(mktemp)
trap 'rm -f "$out"' EXIT

count() { # binary case n -> guest instructions
  qemu-aarch64 "${runtime[@]}" -plugin "$plugin,outfile=$out" "$1" "$2" "$3"
  awk '{print $3}' "$out"
}
per_op() { # binary case -> instructions per operation
  local a b
  a=$(count "$1" "$2" $small)
  b=$(count "$1" "$2" $large)
  echo $(((b - a) / (large - small)))
}

for build in "$@"; do
  bin=$build/bench/insn_count_bench
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  echo "arm64 guest instructions per operation, $(basename "$compiler") ($build)"
  printf '  %-44s %8s %10s %7s\n' case ours libcrypto ratio
  for pair in "1-block des_enc call, fresh key:des_enc_1:libcrypto_enc_1" \
              "key setup, one direction:deskey:libcrypto_setkey" \
              "bulk, per block:bulk:libcrypto_bulk"; do
    IFS=: read -r label ours theirs <<<"$pair"
    o=$(per_op "$bin" "$ours")
    t=$(per_op "$bin" "$theirs")
    printf '  %-44s %8d %10d %6.2fx\n' "$label" "$o" "$t" "$(echo "$t / $o" | bc -l)"
  done
done
