/* The stand-in start file of an executable. Executables only link here (CMake's compiler
   checks build one); none runs, so the entry point calls main and stops. */
extern int main(int argc, char** argv, char** envp);
extern void abort(void) __attribute__((noreturn));

void* __dso_handle __attribute__((visibility("hidden"))) = &__dso_handle;

void _start(void) {
  main(0, 0, 0);
  abort();
}
