# 32-bit x86.  A host whose kernel runs 32-bit code runs it natively, so the
# whole suite runs; the i686-qemu preset sets CCOMMIT_EMULATOR for a kernel
# that runs none, and the suite then starts every built program through
# qemu-i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
