/* Preloaded into the processes of the sanitizer and fuzz runs only: dlclose() leaves every library
 * mapped. A library that libmpv (or a driver it loads) opens and closes again would otherwise take
 * its globals with it, and LeakSanitizer would report what they still point to as leaks, in a
 * module it can no longer name or suppress. */
#include <dlfcn.h>

int dlclose(void* handle) {
  (void)handle;
  return 0;
}
