/* The stand-in start file of a shared object: the handle its __cxa_atexit registrations are
   keyed on, and the call that runs them when the object is unloaded. Built with branch
   protection on arm64, so that it carries the BTI/PAC property an object keeps only if every
   input has it. */
extern void __cxa_finalize(void* dso);

void* __dso_handle __attribute__((visibility("hidden"))) = &__dso_handle;

static void on_unload(void) { __cxa_finalize(&__dso_handle); }

__attribute__((section(".fini_array"), used)) static void (*const unload_hook)(void) = on_unload;
