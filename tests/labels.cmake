# Labels for rows that some builds leave out, rather than report skipped:
#   linux_only    needs a facility only Linux has (a pidfd from clone, a
#                 seccomp filter); the portable build, as on the BSDs and
#                 macOS, does without it: `ctest -LE linux_only`.
#   not_emulated  an emulator cannot run it faithfully: `ctest -LE
#                 not_emulated` under CMAKE_CROSSCOMPILING_EMULATOR.  qemu-user
#                 runs vfork as fork (a failed exec then looks like a child
#                 that exited 127), has no CLONE_PIDFD, ignores RLIMIT_AS,
#                 holds descriptors of its own, takes some real-time signals
#                 for itself and shifts the others, runs the guest's seccomp
#                 filter against the host's system calls, and ends a
#                 two-thread process that a timer's signal keeps
#                 interrupting in std::terminate.
# Discovered tests exist only when CTest runs, so the labels are given then,
# by a file CTest reads after the discovered tests.  Each entry: label, then
# a pattern for the test names.
set(_row_labels
  "linux_only|/FewDescriptorsStillEndWithGit$"
  "linux_only|/TermDuringABlockedRelayGoesToNoOneElse$"
  "linux_only|/InterruptDuringABlockedRelayEndsCcommit$"
  "linux_only|^Seccomp/FaultTest[.]"
  "not_emulated|AFailedExecIsAFailureAndLeavesNothingRunning$"
  "not_emulated|/NotAnExecutableFormat$"
  "not_emulated|TooLargeForMemory$"
  "not_emulated|^Table/OutOfMemoryTest[.]"
  "not_emulated|OutOfMemoryWhileEditingEndsWithTheMemoryLine$"
  "not_emulated|/FewDescriptorsStillEndWithGit$"
  "not_emulated|/TooFewDescriptorsToWatchGit$"
  "not_emulated|/TermDuringABlockedRelayGoesToNoOneElse$"
  "not_emulated|/InterruptDuringABlockedRelayEndsCcommit$"
  "not_emulated|^Seccomp/FaultTest[.]"
  "not_emulated|/RealTime.*ToCcommitWhileGitRuns$"
  "not_emulated|^EachEndingSignal/WayOutTest[.].*/RealTime29$"
  "not_emulated|^EachEndingSignal/WayOutTest[.].*/RealTimeMax$"
  "not_emulated|^Table/InterruptedWriteAllTest[.]")
set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/row_labels.cmake)
file(CONFIGURE OUTPUT ${_labels_file} CONTENT [=[
foreach(_test IN LISTS ccommit_tests_TESTS ccommit_unit_tests_TESTS)
  set(_labels "")
  foreach(_entry IN ITEMS @_row_labels@)
    string(REPLACE "|" ";" _entry "${_entry}")
    list(GET _entry 0 _label)
    list(GET _entry 1 _pattern)
    if(_test MATCHES "${_pattern}")
      list(APPEND _labels ${_label})
    endif()
  endforeach()
  if(_labels)
    set_tests_properties("${_test}" PROPERTIES LABELS "${_labels}")
  endif()
endforeach()
]=] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
