# IBM Z: 64-bit and big-endian, run under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CCOMMIT_EMULATOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
