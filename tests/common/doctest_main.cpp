// doctest's runner and main, compiled once for the Linux halves of the Windows tests: it takes
// longer to compile than most of the tests that use it.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest.h>
