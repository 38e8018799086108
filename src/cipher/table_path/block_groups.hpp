// The table path over a run of blocks in place: groups of four blocks side by side, so that
// their table loads overlap, then one smaller group of the rest. The ECB operations, the
// benchmarks and the tests all run blocks through here.
#pragma once

#include <cstddef>

#include "cipher/common/compiler.hpp"
#include "cipher/table_path/block_transform.hpp"
#if defined(__aarch64__)
#include "cipher/table_path/permutations_neon.hpp"
#endif

namespace des_alg {

inline constexpr std::size_t blocks_per_group = 4;

// One function per order and group size, the transform inlined: blocks go from the buffer to
// registers and back, never through memory in between. On arm64 a group of four takes IP and FP
// on NEON, a block a lane, and its rounds doubled (block_transform.hpp): about 170 instructions
// fewer a group, and fewer modelled cycles on Cortex-A55 and Neoverse N1. Smaller groups stay as
// they are, where the lanes' moves to and from the general registers cost more than they save.
template <bool reversed, bool packed, std::size_t N>
DES_ALG_NOINLINE void transform_group(const unsigned long* schedule, unsigned char* p) {
#if defined(__aarch64__)
  if constexpr (N == 4) {
    std::uint64_t left[N], right[N];
    neon_permutations::initial_permutation4(p, left, right);
    doubled_rounds<reversed, packed>(left, right, schedule);
    neon_permutations::final_permutation4(left, right, p);
    return;
  }
#endif
  Halves group[N];
  for (std::size_t n = 0; n < N; ++n) {
    group[n] = load_block(p + 8 * n);
  }
  des_transform<reversed, packed>(group, schedule);
  for (std::size_t n = 0; n < N; ++n) {
    store_block(group[n], p + 8 * n);
  }
}

// The last 1 to 3 blocks of a run (none for 0) as one smaller group.
template <bool reversed, bool packed = false>
__attribute__((always_inline)) inline void transform_rest(const unsigned long* schedule,
                                                          unsigned char* p, std::size_t count) {
  static_assert(blocks_per_group == 4, "the rest is one group of 1 to 3");
  switch (count) {
  case 3:
    transform_group<reversed, packed, 3>(schedule, p);
    break;
  case 2:
    transform_group<reversed, packed, 2>(schedule, p);
    break;
  case 1:
    transform_group<reversed, packed, 1>(schedule, p);
    break;
  default:
    break;
  }
}

// `count` blocks from `p` under `schedule`, its round keys read in reverse when `reversed`; a
// packed schedule (key_schedule.hpp) when `packed`, which on arm64 saves a group of four one
// instruction a round.
template <bool reversed, bool packed = false>
void transform_blocks(const unsigned long* schedule, unsigned char* p, std::size_t count) {
  for (; count >= blocks_per_group; count -= blocks_per_group, p += 8 * blocks_per_group) {
    transform_group<reversed, packed, blocks_per_group>(schedule, p);
  }
  transform_rest<reversed, packed>(schedule, p, count);
}

} // namespace des_alg
