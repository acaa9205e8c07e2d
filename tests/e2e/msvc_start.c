/* The entry of c_parent.exe as the MSVC ABI build makes it (integrator_tests.py): what the
 * startup code of Microsoft's C runtime does for a program of main(void), without that runtime,
 * which clang-cl does not bring: main's value to exit(), so that the C runtime (Wine's
 * ucrtbase.dll) flushes the output. */
#include <stdlib.h>

int main(void);

int mainCRTStartup(void) {
  exit(main());
}
