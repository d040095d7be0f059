# 32-bit x86: an amd64 host runs it natively, so the whole suite runs.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
