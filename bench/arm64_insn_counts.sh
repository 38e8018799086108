#!/usr/bin/env bash
# arm64, this library against libcrypto: guest instructions executed per operation, counted
# under qemu-user by the plugin built with the host benchmarks (deterministic: the same binaries
# give the same figures anywhere), and, with --mca, modelled cycles on two arm64 cores.
#
# Modelled cycles = executed instructions / the IPC llvm-mca (Debian's llvm-19) models for the
# code that executes them: key setup (derive_schedule_neon up to its first return, one direction,
# at des_key's count; DES_set_key_unchecked), one block (the 1-block group; DES_encrypt1 up to
# its first return) and bulk (the bitsliced round, where long runs spend their time). A 1-block call is its key
# setup plus the rest at block IPC. The engine's rows are counted twice: on a Cortex-A76 model
# (plain NEON) and on qemu's max model, which has the SHA3 extension (NEON with EOR3 and BCAX).
#
# Usage: see --help.
set -euo pipefail
usage() {
  cat <<USAGE
Usage: bench/arm64_insn_counts.sh [--mca] HOST_BUILD_DIR ARM64_BUILD_DIR [ARM64_BUILD_DIR ...]
  Guest instructions per operation of this library and arm64 libcrypto under qemu-user, for
  each arm64 build; with --mca also llvm-mca's modelled cycles on Neoverse N1 and Cortex-A55.
  e.g. bench/arm64_insn_counts.sh --mca build/default build/arm64 build/arm64-clang
  Needs: the host build's plugin (cmake --workflow --preset default), the arm64 builds
  (cmake --workflow --preset arm64 / arm64-clang), qemu-user, libssl-dev:arm64, bc, and for
  --mca llvm-19 (llvm-mca-19, or LLVM_MCA=path) and aarch64-linux-gnu-objdump (OBJDUMP=path).
USAGE
}
with_mca=no
dirs=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --mca) with_mca=yes ;;
    -*) echo "unknown option '$arg'" >&2; usage >&2; exit 2 ;;
    *) dirs+=("$arg") ;;
  esac
done
if [ ${#dirs[@]} -lt 2 ]; then
  echo "needs a host build folder and at least one arm64 build folder" >&2
  usage >&2
  exit 2
fi
host=${dirs[0]}
set -- "${dirs[@]:1}"
plugin=$host/bench/libqemu_insn_count.so
[ -f "$plugin" ] || { echo "no $plugin: build the host benchmarks first" >&2; exit 1; }
for build in "$@"; do
  [ -x "$build/bench/insn_count_bench" ] || {
    echo "no $build/bench/insn_count_bench: build it with cmake --workflow --preset arm64" \
      "(or arm64-clang), with libssl-dev:arm64 installed" >&2
    exit 1
  }
done
command -v qemu-aarch64 >/dev/null || { echo "no qemu-aarch64: install qemu-user" >&2; exit 1; }
command -v bc >/dev/null || { echo "no bc: install bc" >&2; exit 1; }
runtime=(-L /)
[ -e /lib/ld-linux-aarch64.so.1 ] ||
  runtime=(-L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
mca=${LLVM_MCA:-llvm-mca-19}
objdump=${OBJDUMP:-aarch64-linux-gnu-objdump}
if [ "$with_mca" = yes ]; then
  command -v "$mca" >/dev/null || { echo "no $mca: install llvm-19 or set LLVM_MCA" >&2; exit 1; }
  command -v "$objdump" >/dev/null || { echo "no $objdump: set OBJDUMP" >&2; exit 1; }
fi
crypto=$(readlink -f /usr/lib/aarch64-linux-gnu/libcrypto.so.3 2>/dev/null || true)
small=1024 large=5120 # whole batches, so that bulk counts no padded rest
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() { # binary case n -> guest instructions
  qemu-aarch64 "${runtime[@]}" -plugin "$plugin,outfile=$work/count" "$1" "$2" "$3"
  awk '{print $3}' "$work/count"
}
per_op() { # binary case -> instructions per operation
  local a b
  a=$(count "$1" "$2" $small)
  b=$(count "$1" "$2" $large)
  echo $(((b - a) / (large - small)))
}

# One function's instructions as assembler text llvm-mca accepts (branch targets at a local
# label, PAC/BTI as hints), found by name in the symbol table (the dynamic one when stripped).
extract() { # file name-pattern
  local start size
  read -r start size < <({ nm -C -S "$1" 2>/dev/null; nm -C -S -D "$1" 2>/dev/null; } |
    awk -v pat="$2" 'index($0, pat) && $3 ~ /^[tT]$/ {print $1, $2; exit}')
  [ -n "${start:-}" ] || { echo "no '$2' in $1" >&2; return 1; }
  "$objdump" -d --no-show-raw-insn --start-address=0x$start \
    --stop-address=$((0x$start + 0x$size)) "$1" |
    awk 'BEGIN { print "L0:" }
      /^ *[0-9a-f]+:\t/ {
        sub(/^ *[0-9a-f]+:\t/, ""); sub(/\t*\/\/.*/, ""); sub(/ *<[^>]*>/, ""); sub(/[ \t]+$/, "")
        if ($1 ~ /^(b|bl|b\..*|cbz|cbnz|tbz|tbnz|adrp|adr)$/) sub(/[0-9a-f]+$/, "L0")
        sub(/^paciasp/, "hint #25"); sub(/^autiasp/, "hint #29"); sub(/^bti\tc/, "hint #34")
        if (!done) print
        if ($1 == "ret") done = 1
      }'
}
ipc() { # asm-file cpu [extra llvm-mca options] -> modelled instructions per cycle
  "$mca" -mtriple=aarch64-linux-gnu -mcpu="$2" ${3:-} -iterations=100 "$1" 2>/dev/null |
    awk '/^IPC:/ {print $2}'
}

for build in "$@"; do
  bin=$build/bench/insn_count_bench
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER_ID "\(.*\)")/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
  echo "arm64, $compiler ($build): guest instructions per operation"
  printf '  %-34s %8s %10s %7s\n' case ours libcrypto ratio
  declare -A n
  for c in des_enc_1 libcrypto_enc_1 des_enc_8 libcrypto_enc_8 des_enc_32 libcrypto_enc_32 deskey \
    des_key libcrypto_setkey libcrypto_enc_128 libcrypto_bulk des cpkey; do
    n[$c]=$(QEMU_CPU=cortex-a76 per_op "$bin" $c)
  done
  for c in des_enc_128 bulk; do
    n[$c]=$(QEMU_CPU=cortex-a76 per_op "$bin" $c)
    n[${c}_sha3]=$(QEMU_CPU=max per_op "$bin" $c)
  done
  row() { printf '  %-34s %8s %10s %6.2fx\n' "$1" "$2" "$3" "$(bc -l <<<"$3 / $2")"; }
  row "1-block des_enc call, fresh key" "${n[des_enc_1]}" "${n[libcrypto_enc_1]}"
  row "8-block des_enc call, fresh key" "${n[des_enc_8]}" "${n[libcrypto_enc_8]}"
  row "32-block des_enc call, byte planes" "${n[des_enc_32]}" "${n[libcrypto_enc_32]}"
  row "deskey (stores the key's word)" "${n[deskey]}" "${n[libcrypto_setkey]}"
  row "key setup (des_key: derives once)" "${n[des_key]}" "${n[libcrypto_setkey]}"
  row "128-block des_enc call, NEON" "${n[des_enc_128]}" "${n[libcrypto_enc_128]}"
  row "128-block des_enc call, NEON+SHA3" "${n[des_enc_128_sha3]}" "${n[libcrypto_enc_128]}"
  row "bulk, per block, NEON" "${n[bulk]}" "${n[libcrypto_bulk]}"
  row "bulk, per block, NEON+SHA3" "${n[bulk_sha3]}" "${n[libcrypto_bulk]}"
  printf '  %-34s %8s\n' "des, the register set once" "${n[des]}" "cpkey, the same" "${n[cpkey]}"
  [ "$with_mca" = yes ] || continue
  extract "$build/libdes_alg.so" " des_alg::derive_schedule_neon(" >"$work/key.s"
  extract "$build/libdes_alg.so" "transform_group<true, false, 1ul>(" >"$work/block1.s"
  extract "$build/libdes_alg.so" "void, des_alg::(anonymous namespace)::bitslice::NeonPolicy>(" >"$work/block4.s"
  extract "$build/libdes_alg.so" "Sha3Ops, des_alg::(anonymous namespace)::bitslice::NeonPolicy>(" >"$work/block4_sha3.s"
  extract "$crypto" " DES_set_key_unchecked@@" >"$work/lc_key.s"
  extract "$crypto" " DES_encrypt1@@" >"$work/lc_block.s"
  for cpu in neoverse-n1 cortex-a55; do
    echo "  modelled cycles on $cpu (llvm-mca)"
    k=$(ipc "$work/key.s" $cpu) b=$(ipc "$work/block1.s" $cpu) q=$(ipc "$work/block4.s" $cpu)
    qs=$(ipc "$work/block4_sha3.s" $cpu -mattr=+sha3)
    lk=$(ipc "$work/lc_key.s" $cpu) lb=$(ipc "$work/lc_block.s" $cpu)
    call=$(bc -l <<<"${n[des_key]} / $k + (${n[des_enc_1]} - ${n[des_key]}) / $b")
    lcall=$(bc -l <<<"${n[libcrypto_setkey]} / $lk + (${n[libcrypto_enc_1]} - ${n[libcrypto_setkey]}) / $lb")
    row "  1-block des_enc call" "$(printf %.0f "$call")" "$(printf %.0f "$lcall")"
    row "  key setup" "$(printf %.0f "$(bc -l <<<"${n[des_key]} / $k")")" \
      "$(printf %.0f "$(bc -l <<<"${n[libcrypto_setkey]} / $lk")")"
    row "  bulk, per block, NEON" "$(printf %.0f "$(bc -l <<<"${n[bulk]} / $q")")" \
      "$(printf %.0f "$(bc -l <<<"${n[libcrypto_bulk]} / $lb")")"
    # modelled as if the core had SHA3 (Neoverse N1 has not; the A55 of Armv8.2 cores may)
    row "  bulk, per block, NEON+SHA3" "$(printf %.0f "$(bc -l <<<"${n[bulk_sha3]} / $qs")")" \
      "$(printf %.0f "$(bc -l <<<"${n[libcrypto_bulk]} / $lb")")"
  done
done
