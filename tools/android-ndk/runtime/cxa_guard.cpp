// The stand-in C++ runtime's one piece: the guard of a function-local static (Itanium C++ ABI:
// the guard's first byte is set once the object is built; acquire returns 1 to the one caller
// that must build it). Here only because the x86-64 CPU probe still caches its answer in such
// a static; a thread that finds another building spins until it is done. It imports nothing.
namespace {
using uint8_t = __UINT8_TYPE__;
using uint64_t = __UINT64_TYPE__;
constexpr uint8_t built = 1;
constexpr uint8_t building = 2;
} // namespace

extern "C" int __cxa_guard_acquire(uint64_t* guard) {
  auto* state = reinterpret_cast<uint8_t*>(guard);
  for (;;) {
    if (__atomic_load_n(state, __ATOMIC_ACQUIRE) == built) {
      return 0;
    }
    uint8_t idle = 0;
    if (__atomic_compare_exchange_n(state + 1, &idle, building, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      if (__atomic_load_n(state, __ATOMIC_ACQUIRE) != built) {
        return 1;
      }
      __atomic_store_n(state + 1, 0, __ATOMIC_RELEASE); // built while this thread looked
      return 0;
    }
  }
}

extern "C" void __cxa_guard_release(uint64_t* guard) {
  auto* state = reinterpret_cast<uint8_t*>(guard);
  __atomic_store_n(state, built, __ATOMIC_RELEASE);
  __atomic_store_n(state + 1, 0, __ATOMIC_RELEASE);
}

extern "C" void __cxa_guard_abort(uint64_t* guard) {
  __atomic_store_n(reinterpret_cast<uint8_t*>(guard) + 1, 0, __ATOMIC_RELEASE);
}
