# Shared by the toolchain files beside it: Debian's gcc cross compilers
# (g++-<triple>) for CMAKE_SYSTEM_PROCESSOR, and qemu-user to run what they
# build where the host cannot.  Everything is linked statically, so that
# qemu-user needs no sysroot of the target's shared libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(_ccommit_triple ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER ${_ccommit_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_ccommit_triple}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${_ccommit_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# GoogleTest for the target is found through GTest_ROOT, outside the root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
if(CCOMMIT_EMULATOR)
  find_program(_ccommit_qemu qemu-${CCOMMIT_EMULATOR} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_ccommit_qemu})
endif()
