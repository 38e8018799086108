// Vector types, one per width: lanes of unsigned 64-bit elements (GCC/Clang vector extensions).
#pragma once

namespace des_alg {

using Lanes128 = unsigned long long __attribute__((vector_size(16)));
using Lanes256 = unsigned long long __attribute__((vector_size(32)));
using Lanes512 = unsigned long long __attribute__((vector_size(64)));

} // namespace des_alg
