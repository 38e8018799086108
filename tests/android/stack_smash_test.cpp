// A stack smash inside a call of the Android-linked object is caught. A child process runs long
// des_enc calls; a timer signal, handled on a stack of its own, finds the canaries of the frames
// the call has open (every word between the interrupted stack pointer and the caller's frame that
// equals the stack guard) and overwrites them, as an overflowing write would. The call must then
// end in __stack_chk_fail (bionic's name, forwarded to glibc: SIGABRT), never return. A control
// child whose handler leaves the stack alone must finish.
//
// The guard is where Android code reads it: on x86_64 %fs:0x28, as on glibc; on arm64 TLS slot 5
// (TPIDR_EL0 + 0x28), which under glibc is ordinary thread-local memory, so this program lays
// its own thread-local block over it and puts a random guard there.
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "des_alg.h"

namespace {

#if defined(__aarch64__)
// glibc puts the executable's thread-local block 16 bytes above the thread pointer, so slot 5
// is element 3 of this one.
alignas(16) thread_local std::uintptr_t guard_slots[4];
std::uintptr_t* guard_word() {
  std::uintptr_t* thread; // read in assembly: the compiler may not relate it to guard_slots
  __asm__ __volatile__("mrs %0, tpidr_el0" : "=r"(thread));
  return thread + 5;
}
std::uintptr_t stack_pointer(const ucontext_t* uc) { return uc->uc_mcontext.sp; }
#elif defined(__x86_64__)
std::uintptr_t* guard_word() {
  std::uintptr_t* word;
  __asm__("mov %%fs:0, %0" : "=r"(word)); // the thread control block points at itself
  return word + 5;
}
std::uintptr_t stack_pointer(const ucontext_t* uc) {
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
}
#endif

volatile sig_atomic_t smash = 0;
volatile sig_atomic_t smashed = 0;
volatile std::uintptr_t frame_top = 0;
int report_fd = -1;

void on_tick(int, siginfo_t*, void* context) {
  const std::uintptr_t sp = stack_pointer(static_cast<const ucontext_t*>(context));
  const std::uintptr_t top = frame_top;
  if (!smash || smashed || top == 0 || sp >= top || top - sp > (1u << 20)) {
    return; // not inside a call, or already done
  }
  const std::uintptr_t guard = *guard_word();
  unsigned found = 0;
  for (auto* word = reinterpret_cast<volatile std::uintptr_t*>(sp & ~std::uintptr_t{7});
       reinterpret_cast<std::uintptr_t>(word) < top; ++word) {
    if (*word == guard) {
      *word = ~guard;
      ++found;
    }
  }
  if (found != 0) {
    smashed = 1;
    char line[64];
    const int n = std::snprintf(line, sizeof line, "%u\n", found);
    if (write(report_fd, line, static_cast<std::size_t>(n)) < 0) {
      _exit(5);
    }
  }
}

// Exit codes of the child: 0 control finished, 3 a smashed call returned, 4 no canary was found.
[[noreturn]] void child(bool do_smash) {
#if defined(__aarch64__)
  std::uintptr_t* const slot = guard_word();
  if (slot != &guard_slots[3]) {
    std::fprintf(stderr, "TLS slot 5 is not this program's thread-local block\n");
    _exit(6);
  }
  std::random_device random;
  guard_slots[3] = (std::uintptr_t{random()} << 32) | random();
  __asm__ __volatile__("" : : "r"(guard_slots) : "memory"); // the object reads it, unseen

#endif
  if (*guard_word() == 0) {
    _exit(7);
  }
  smash = do_smash;
  static std::vector<unsigned char> stack(1 << 16);
  stack_t alternate{};
  alternate.ss_sp = stack.data();
  alternate.ss_size = stack.size();
  sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_tick;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigaction(SIGALRM, &action, nullptr);
  itimerval every_ms{{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &every_ms, nullptr);

  unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  std::vector<unsigned char> data(8 << 16);
  int local = 0;
  for (int call = 0; call < 2000; ++call) {
    frame_top = reinterpret_cast<std::uintptr_t>(&local);
    des_enc(key, data.data(), static_cast<int>(data.size() / 8));
    frame_top = 0;
    if (smashed) {
      _exit(3);
    }
    if (!do_smash && call == 20) {
      _exit(0);
    }
  }
  _exit(do_smash ? 4 : 0);
}

int run(bool do_smash, unsigned& canaries) {
  int fds[2];
  if (pipe(fds) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    report_fd = fds[1];
    child(do_smash);
  }
  close(fds[1]);
  char line[64] = {};
  const ssize_t n = read(fds[0], line, sizeof line - 1);
  close(fds[0]);
  canaries = n > 0 ? static_cast<unsigned>(std::strtoul(line, nullptr, 10)) : 0;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

} // namespace

int main() {
  unsigned canaries = 0;
  const int control = run(false, canaries);
  if (!WIFEXITED(control) || WEXITSTATUS(control) != 0) {
    std::printf("FAIL: the control run did not finish (status %#x)\n", control);
    return 1;
  }
  const int status = run(true, canaries);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT && canaries > 0) {
    std::printf("stack smash caught: %u canaries overwritten inside des_enc, SIGABRT\n", canaries);
    return 0;
  }
  if (WIFEXITED(status)) {
    std::printf("FAIL: the smashed child exited with %d (3: the call returned, 4: no canary)\n",
                WEXITSTATUS(status));
  } else {
    std::printf("FAIL: the smashed child ended by signal %d after %u canaries\n",
                WIFSIGNALED(status) ? WTERMSIG(status) : 0, canaries);
  }
  return 1;
}
