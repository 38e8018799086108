// ns per block by run length, fresh key per call: des_enc as callers get it, the table path, each
// byte-plane path and each bitsliced variant this CPU runs (each with its own key setup and the
// scrub its route takes in des_enc; runs shorter than a batch pay for a padded batch), and
// libcrypto. Repetitions are interleaved and medians quoted; ratios are libcrypto's time over
// ours. With a file argument it also writes the figures as a table for gnuplot
// (bench/run_lengths.gp draws them). --lengths picks other run lengths, e.g. around a variant's
// crossover with the table path when choosing its threshold.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cipher/bitslice/engine.hpp"
#include "cipher/bitslice/round_key_masks.hpp"
#include "cipher/bitslice/variants.hpp"
#include "cipher/byte_slice/byte_slice.hpp"
#include "cipher/common/key_schedule.hpp"
#include "cipher/common/stack_scrub.hpp"
#include "cipher/derivation/key_derivation.hpp"
#include "cipher/table_path/block_groups.hpp"
#include "des_alg.h"

namespace {

using Clock = std::chrono::steady_clock;
using Run = std::function<void(unsigned char* key, unsigned char* data, std::size_t blocks)>;

// The table path as des_enc runs short runs.
void table_path(unsigned char* key, unsigned char* data, std::size_t blocks) {
  unsigned long schedule[32];
  des_alg::derive_schedule(key, SCHEDULE_ENCRYPT, schedule);
  des_alg::transform_blocks<false>(schedule, data, blocks);
  des_alg::scrub_stack();
}

Run variant_path(const des_alg::BitsliceVariant& v) {
  return [&v](unsigned char* key, unsigned char* data, std::size_t blocks) {
    des_alg::RoundKeyMasks masks;
    des_alg::make_round_key_masks(des_alg::backend(), key, false, v.form, masks);
    const std::size_t batches = blocks / v.blocks_per_batch;
    v.run(masks, data, batches);
    const std::size_t rest = blocks - batches * v.blocks_per_batch;
    if (rest > 0) {
      des_alg::run_padded_batch(v, masks, data + 8 * batches * v.blocks_per_batch, rest);
    }
    // The deep scrub after an engine run, with 16-byte stores where the variant's CPU may have
    // no AVX (an SSE2 chain's).
    const std::size_t depth = des_alg::engine_depth(v.stack_bytes, rest > 0);
    if ((v.needs & des_alg::cpu_avx) != 0) {
      des_alg::scrub_stack_deep(depth);
    } else {
      des_alg::scrub_stack_deep_baseline(depth);
    }
  };
}

#if defined(__aarch64__) || defined(__x86_64__)
// A byte-plane path by name, as des_enc runs it: the decryption schedule read in reverse (on
// arm64 packed, and the rest of a run through the table path), then the scrub to the path's
// depth.
Run byte_plane_path(des_alg::ByteSlicePath path) {
  return [path](unsigned char* key, unsigned char* data, std::size_t blocks) {
    unsigned long schedule[32];
    des_alg::derive_schedule(key, SCHEDULE_DECRYPT, schedule);
#if defined(__aarch64__)
    des_alg::pack_schedule(schedule);
    constexpr bool packed = true;
#else
    constexpr bool packed = false;
#endif
    const std::size_t done = des_alg::byte_slice_blocks(path, schedule, data, blocks, true);
    des_alg::transform_blocks<true, packed>(schedule, data + 8 * done, blocks - done);
    des_alg::scrub_stack_deep(des_alg::byte_slice_stack(path, blocks) + des_alg::scrub_bytes);
  };
}
#endif

void libcrypto(unsigned char* key, unsigned char* data, std::size_t blocks) {
  DES_key_schedule ks;
  DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key), &ks);
  for (std::size_t i = 0; i < blocks; ++i) {
    auto* b = reinterpret_cast<DES_cblock*>(data + 8 * i);
    DES_ecb_encrypt(b, b, &ks, DES_ENCRYPT);
  }
}

// ns per block of one timed stretch of calls, each with the next of 64 keys.
double time_once(const Run& run, std::vector<unsigned char>& buf, std::size_t blocks) {
  static unsigned char keys[64][8];
  static bool filled = false;
  if (!filled) {
    for (int k = 0; k < 64; ++k) {
      for (int b = 0; b < 8; ++b) {
        // A fixed pattern cut to 8 bits, so every run uses the same keys: key 2, byte 3 is 74 + 33
        // + 1 = 108.
        keys[k][b] = static_cast<unsigned char>(k * 37 + b * 11 + 1);
      }
    }
    filled = true;
  }
  const double budget_ns = 4e6;
  std::size_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  // Testing at the end guarantees at least one call, so the division below never has a zero count,
  // even when a single long run exceeds the budget.
  do {
    run(keys[calls % 64], buf.data(), blocks);
    ++calls;
    elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  } while (elapsed < budget_ns);
  return elapsed / static_cast<double>(calls * blocks);
}

// Also keeps every length well within int, to which main casts the block count for des_enc.
constexpr std::size_t max_length = std::size_t{1} << 24; // 128 MiB of blocks

const char* const usage =
    "usage: run_length_bench [--lengths N,N,...] [--variants NAME,...] [DATA_FILE]\n"
    "  ns per block by run length for des_enc, the table path, each byte-plane path and\n"
    "  bitsliced variant this CPU supports and libcrypto, fresh key per call; prints a table,\n"
    "  and with DATA_FILE also writes it tab-separated for bench/run_lengths.gp.\n"
    "  --lengths N,N,...     the run lengths in blocks (default 1 to 131072)\n"
    "  --variants NAME,...   only these bitsliced variants (e.g. sse2 for its threshold)\n";

// "N,N,..." of whole numbers from 1 to max_length.
bool parse_lengths(const char* text, std::vector<std::size_t>& out) {
  out.clear();
  const char* p = text;
  while (true) {
    std::size_t n = 0;
    const char* start = p;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<std::size_t>(*p - '0');
      // Checked after each digit, so n cannot overflow however long the digit string is.
      if (n > max_length) {
        return false;
      }
      ++p;
    }
    // No digit was consumed, or the value is zero; a zero length would make time_once divide by
    // zero.
    if (p == start || n == 0) {
      return false;
    }
    out.push_back(n);
    if (*p == '\0') {
      return true;
    }
    if (*p != ',') {
      return false;
    }
    ++p;
  }
}

// "NAME,NAME,..." of variants this CPU runs.
bool parse_names(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string name = text.substr(start, end - start);
    bool known = false;
    for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v; ++v) {
      known = known || (des_alg::runs_on_this_cpu(**v) && name == (*v)->name);
    }
    if (!known) {
      return false;
    }
    out.push_back(name);
    if (end == text.size()) {
      return true;
    }
    start = end + 1;
  }
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> lengths = {1, 2, 4, 8, 16, 32, 48, 64, 96, 128, 256, 1024, 131072};
  std::vector<std::string> only; // the variants named by --variants, if any
  const char* data_file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", usage);
      return 0;
    }
    if (arg == "--lengths") {
      if (i + 1 == argc || !parse_lengths(argv[++i], lengths)) {
        std::fprintf(stderr, "--lengths takes whole numbers from 1 to %zu separated by commas\n",
                     max_length);
        return 2;
      }
      continue;
    }
    if (arg == "--variants") {
      if (i + 1 == argc || !parse_names(argv[++i], only)) {
        std::fprintf(stderr, "--variants takes names of variants this CPU runs, separated by "
                             "commas\n");
        return 2;
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "unknown option '%s'\n%s", arg.c_str(), usage);
      return 2;
    }
    if (data_file != nullptr) {
      std::fprintf(stderr, "one data file at most ('%s' and '%s')\n", data_file, arg.c_str());
      return 2;
    }
    data_file = argv[i];
  }
  std::vector<std::pair<std::string, Run>> contenders = {
      {"des_enc", [](unsigned char* k, unsigned char* d,
                     std::size_t n) { des_enc(k, d, static_cast<int>(n)); }},
      {"table", table_path}};
#if defined(__aarch64__) || defined(__x86_64__)
  for (const auto& p : des_alg::byte_slice_paths) {
    if (p.path != des_alg::ByteSlicePath::none && des_alg::runs(p, des_alg::cpu_features())) {
      contenders.emplace_back(std::string("planes-") + p.name, byte_plane_path(p.path));
    }
  }
#endif
  for (const des_alg::BitsliceVariant* const* v = des_alg::every_variant(); *v; ++v) {
    if (des_alg::runs_on_this_cpu(**v) &&
        (only.empty() || std::find(only.begin(), only.end(), (*v)->name) != only.end())) {
      contenders.emplace_back((*v)->name, variant_path(**v));
    }
  }
  contenders.emplace_back("libcrypto", libcrypto);
  const int repetitions = 7;
  std::vector<std::vector<double>> median(lengths.size());
  for (std::size_t li = 0; li < lengths.size(); ++li) {
    const std::size_t n = lengths[li];
    std::vector<unsigned char> buf(8 * n, 0x5a);
    std::vector<std::vector<double>> samples(contenders.size());
    for (int r = 0; r < repetitions; ++r) {
      for (std::size_t c = 0; c < contenders.size(); ++c) { // interleaved
        const std::size_t which = (c + static_cast<std::size_t>(r)) % contenders.size();
        samples[which].push_back(time_once(contenders[which].second, buf, n));
      }
    }
    for (auto& s : samples) {
      std::sort(s.begin(), s.end());
      median[li].push_back(s[s.size() / 2]);
    }
  }
  std::printf("ns per block, fresh key per call (medians of %d); (x) = libcrypto / this\n",
              repetitions);
  std::printf("%-8s", "blocks");
  for (const auto& c : contenders) {
    std::printf(" %16s", c.first.c_str());
  }
  std::printf("\n");
  FILE* data = data_file != nullptr ? std::fopen(data_file, "w") : nullptr;
  if (data_file != nullptr && data == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", data_file);
    return 1;
  }
  if (data != nullptr) {
    std::fprintf(data, "blocks");
    for (const auto& c : contenders) {
      std::fprintf(data, "\t%s", c.first.c_str());
    }
    std::fprintf(data, "\n");
  }
  for (std::size_t li = 0; li < lengths.size(); ++li) {
    const double peer = median[li].back();
    std::printf("%-8s", lengths[li] == 131072 ? "1 MiB" : std::to_string(lengths[li]).c_str());
    for (std::size_t c = 0; c < contenders.size(); ++c) {
      std::printf(" %8.1f (%5.2fx)", median[li][c], peer / median[li][c]);
    }
    std::printf("\n");
    if (data != nullptr) {
      std::fprintf(data, "%zu", lengths[li]);
      for (double m : median[li]) {
        std::fprintf(data, "\t%.2f", m);
      }
      std::fprintf(data, "\n");
    }
  }
  if (data != nullptr) {
    std::fclose(data);
  }
}
