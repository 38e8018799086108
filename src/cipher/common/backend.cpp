// The backend record's cache: made once per process from the feature word, in baseline code.
#include "cipher/common/backend.hpp"

namespace des_alg {
namespace backend_detail {

// Constant-initialised: nothing runs at load.
std::atomic<std::uint64_t> record{backend_unknown};

// Out of line and cold: it runs once per process (or once per racing thread).
__attribute__((noinline, cold)) std::uint64_t make_record() {
  const Backend b = backend_for(cpu_features());
  std::uint64_t word = 0;
  std::memcpy(&word, &b, sizeof word);
  record.store(word, std::memory_order_relaxed);
  return word;
}

} // namespace backend_detail
} // namespace des_alg
