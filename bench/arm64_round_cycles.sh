#!/usr/bin/env bash
# arm64: the bitsliced rounds' modelled cycles. The loop of `rounds` (two rounds a pass) is cut
# from the built object and run through llvm-mca (Debian's llvm-19) on the cores that matter:
# round cycles a block = modelled cycles of one pass (one pair of rounds over a batch of 128
# blocks) x 8 passes / 128 blocks. With --peak, the same counts of the same instructions are
# also run as a loop of independent operations (every operand written long before, memory
# operations spread evenly): the most the core's model gets from this instruction mix, which
# bounds what any order of the rounds' instructions can reach.
#
# Usage: see --help.
set -euo pipefail
usage() {
  cat <<USAGE
Usage: bench/arm64_round_cycles.sh [--peak] [--save DIR] ARM64_BUILD_DIR|OBJECT [...]
  For each arm64 build (its libdes_alg.so, or an object given), the round loop of the NEON
  variant and of the NEON+SHA3 variant: its instructions a pass (logic, mask loads, plane loads
  and stores, the rest) and llvm-mca's round cycles a block on Cortex-A55, Cortex-A76 and
  Cortex-A510 (NEON), Cortex-A510 and Cortex-A710 (SHA3).
  --peak      also the peak of each core's model for the same instruction mix
  --save DIR  write the loop bodies (and the peak loops) there as assembler files
  e.g. bench/arm64_round_cycles.sh --peak build/arm64-clang build/arm64
  Needs: llvm-19 (llvm-mca-19, or LLVM_MCA=path), aarch64-linux-gnu-objdump (OBJDUMP=path), nm.
USAGE
}
peak=no
save=
objects=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --peak) peak=yes ;;
    --save)
      [ $# -ge 2 ] || { echo "--save needs a folder" >&2; usage >&2; exit 2; }
      save=$2
      shift
      ;;
    -*) echo "unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) objects+=("$1") ;;
  esac
  shift
done
[ ${#objects[@]} -ge 1 ] || { echo "needs at least one arm64 build" >&2; usage >&2; exit 2; }
mca=${LLVM_MCA:-llvm-mca-19}
objdump=${OBJDUMP:-aarch64-linux-gnu-objdump}
command -v "$mca" >/dev/null || { echo "no $mca: install llvm-19 or set LLVM_MCA" >&2; exit 1; }
command -v "$objdump" >/dev/null || { echo "no $objdump: set OBJDUMP" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "$save" ]; then
  mkdir -p "$save"
fi

# The loop of the function whose demangled name contains the pattern: from the target of its
# last backward conditional branch to that branch, as assembler text llvm-mca accepts.
loop_body() { # file name-pattern
  local start size
  read -r start size < <(nm -C -S "$1" 2>/dev/null |
    awk -v pat="$2" 'index($0, pat) && $3 ~ /^[tT]$/ {print $1, $2; exit}')
  [ -n "${start:-}" ] || { echo "no '$2' in $1" >&2; return 1; }
  "$objdump" -d --no-show-raw-insn --start-address="0x$start" \
    --stop-address=$((0x$start + 0x$size)) "$1" |
    awk '/^ *[0-9a-f]+:\t/ {
        sub(/^ */, ""); split($0, f, "\t"); addr = substr(f[1], 1, length(f[1]) - 1)
        text = $0; sub(/^[^\t]*\t/, "", text); sub(/\t*\/\/.*/, "", text); sub(/ *<[^>]*>/, "", text)
        sub(/[ \t]+$/, "", text)
        n++; at[n] = addr; insn[n] = text; line[addr] = n
      }
      END {
        for (i = n; i > 0; i--) {
          split(insn[i], w, /[ \t]+/)
          if (w[1] ~ /^(b\..*|cbz|cbnz|tbz|tbnz)$/) {
            target = insn[i]; sub(/.*[ \t,]/, "", target)
            if ((target in line) && line[target] < i) { from = line[target]; to = i; break }
          }
        }
        if (!to) { print "no loop" > "/dev/stderr"; exit 1 }
        print "L0:"
        for (i = from; i <= to; i++) {
          t = insn[i]
          if (i == to) sub(/[0-9a-f]+$/, "L0", t)
          print t
        }
      }'
}

# Instructions of a body by kind: logic (vector ALU), mask loads (LD1 of four registers),
# plane loads and stores (of Q registers), the rest (scalar, the branch).
kinds() { # body.s -> "total logic masks planes rest"
  awk 'NR > 1 {
      n++
      if ($1 == "ld1") m++
      else if ($1 ~ /^(ldr|ldp|str|stp|ldur|stur)$/ && $2 ~ /^q/) p++
      else if ($2 ~ /^v[0-9]/) l++
      else r++
    }
    END { print n, l + 0, m + 0, p + 0, r + 0 }' "$1"
}

cycles() { # body.s cpu [mattr] -> round cycles a block
  "$mca" -mtriple=aarch64-linux-gnu -mcpu="$2" ${3:+-mattr=$3} -iterations=200 "$1" 2>/dev/null |
    awk '/^Iterations:/ {it = $2} /^Total Cycles:/ {c = $3}
      END { if (!it) exit 1; printf "%.1f", c / it * 8 / 128 }'
}

# A loop with the body's instruction counts, every operation independent: results rotate through
# v0-v23, operands are v24-v31 (never written) or, for the bit inserts, a result written 24
# operations before; loads, stores and mask loads spread evenly among the logic, in turn.
peak_loop() { # body.s -> peak.s
  awk 'NR > 1 && $1 !~ /^b(\..*)?$/ {
      if ($1 == "ld1") mem[++nm] = "ld1"
      else if ($1 ~ /^(ldr|ldp|str|stp|ldur|stur)$/ && $2 ~ /^q/) mem[++nm] = $1
      else if ($2 ~ /^v[0-9]/) op[++nl] = $1
      else other[++no] = $1
    }
    function reg(i) { return "v" (i % 24) ".16b" }
    END {
      # the memory operations dealt out in turn by kind, so that no kind bunches up
      for (i = 1; i <= nm; i++) count[mem[i]]++
      k = 0
      while (k < nm) for (kind in count) if (dealt[kind] < count[kind]) { dealt[kind]++; seq[++k] = kind }
      print "L0:"
      d = 0; s = 0; next_mem = 1
      total = nl + nm
      for (i = 1; i <= total; i++) {
        # Bresenham: a memory operation wherever it keeps them evenly spaced
        if (next_mem <= nm && (next_mem - 0.5) * total / nm <= i) {
          kind = seq[next_mem++]
          if (kind == "ld1") { r = d % 20; printf "ld1\t{v%d.2d, v%d.2d, v%d.2d, v%d.2d}, [x2]\n", r, r + 1, r + 2, r + 3; d += 4 }
          else if (kind == "ldp") { printf "ldp\tq%d, q%d, [x1, #%d]\n", d % 24, (d + 1) % 24, 32 * (s++ % 16); d += 2 }
          else if (kind == "ldr" || kind == "ldur") { printf "ldr\tq%d, [x1, #%d]\n", d % 24, 16 * (s++ % 32); d++ }
          else if (kind == "stp") printf "stp\tq%d, q%d, [x3, #%d]\n", 24 + s % 8, 24 + (s + 1) % 8, 32 * (s++ % 16)
          else printf "str\tq%d, [x3, #%d]\n", 24 + s % 8, 16 * (s++ % 32)
          continue
        }
        o = op[++j]
        a = "v" (24 + j % 8) ".16b"; b = "v" (24 + (j + 3) % 8) ".16b"
        if (o ~ /^(bit|bif|bsl)$/) printf "%s\t%s, %s, %s\n", o, reg(d), a, b
        else if (o ~ /^(mvn|not)$/) printf "mvn\t%s, %s\n", reg(d), a
        else if (o == "mov") printf "mov\t%s, %s\n", reg(d), a
        else if (o ~ /^(eor3|bcax)$/) printf "%s\t%s, %s, %s, v%d.16b\n", o, reg(d), a, b, 24 + (j + 5) % 8
        else printf "%s\t%s, %s, %s\n", o, reg(d), a, b
        d++
      }
      for (i = 1; i <= no; i++) if (other[i] == "add") print "add\tx8, x8, #2"
      print "cmp\tx8, #14"
      print "b.lo\tL0"
    }' "$1"
}

for object in "${objects[@]}"; do
  lib=$object
  [ -d "$object" ] && lib=$object/libdes_alg.so
  [ -f "$lib" ] || { echo "no $lib: build it with cmake --workflow --preset arm64-clang (or arm64)" >&2; exit 1; }
  echo "$lib: round cycles a block (llvm-mca, one pass of two rounds x 8 / 128 blocks)"
  printf '  %-9s %5s %5s %5s %6s %5s   %s\n' variant insns logic masks planes rest cores
  for variant in neon sha3; do
    if [ $variant = neon ]; then
      pattern="rounds<unsigned long long __vector(2), void, des_alg::(anonymous namespace)::bitslice::NeonPolicy>("
      cores=(cortex-a55 cortex-a76 cortex-a510) attr=
    else
      pattern="rounds<unsigned long long __vector(2), des_alg::(anonymous namespace)::Sha3Ops, des_alg::(anonymous namespace)::bitslice::NeonPolicy>("
      cores=(cortex-a510 cortex-a710) attr=+sha3
    fi
    body=$work/$variant.s
    if ! loop_body "$lib" "$pattern" >"$body" 2>/dev/null; then
      printf '  %-9s (not in this object)\n' $variant
      continue
    fi
    read -r total logic masks planes rest < <(kinds "$body")
    line=
    for cpu in "${cores[@]}"; do
      line+=$(printf '  %s %s' "${cpu#cortex-}" "$(cycles "$body" "$cpu" "$attr")")
    done
    printf '  %-9s %5s %5s %5s %6s %5s %s\n' $variant "$total" "$logic" "$masks" "$planes" "$rest" "$line"
    if [ "$peak" = yes ]; then
      peak_loop "$body" >"$work/${variant}_peak.s"
      line=
      for cpu in "${cores[@]}"; do
        line+=$(printf '  %s %s' "${cpu#cortex-}" "$(cycles "$work/${variant}_peak.s" "$cpu" "$attr")")
      done
      printf '  %-39s %s\n' "  the same mix, independent (peak)" "$line"
    fi
    if [ -n "$save" ]; then
      tag=$(basename "$(dirname "$(readlink -f "$lib")")")
      cp "$body" "$save/${tag}_$variant.s"
      [ "$peak" = no ] || cp "$work/${variant}_peak.s" "$save/${tag}_${variant}_peak.s"
    fi
  done
done
