# 64-bit Arm, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CCOMMIT_EMULATOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
