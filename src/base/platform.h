// Which of the platform's own facilities the build uses.  CCOMMIT_LINUX is 1
// on Linux unless the build asks for the portable branches (CCOMMIT_PORTABLE,
// the `portable` preset), which are what the BSDs and macOS compile: so those
// branches are built and tested on Linux too, as the same code, not a copy.
#pragma once

#if defined(__linux__) && !defined(CCOMMIT_PORTABLE)
#define CCOMMIT_LINUX 1
#else
#define CCOMMIT_LINUX 0
#endif
