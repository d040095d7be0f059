# Rows that an emulator cannot run faithfully get the label not_emulated, so
# that a run under one (CMAKE_CROSSCOMPILING_EMULATOR, qemu-user in CI) leaves
# them out with `ctest -LE not_emulated`, and does not report them skipped.
# Discovered tests exist only when CTest runs, so the labels are given then,
# by a file CTest reads after the discovered tests.
set(_not_emulated
  "")
set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/emulation_labels.cmake)
file(CONFIGURE OUTPUT ${_labels_file} CONTENT [=[
foreach(_test IN LISTS ccommit_tests_TESTS ccommit_unit_tests_TESTS)
  foreach(_pattern IN ITEMS @_not_emulated@)
    if(_pattern AND _test MATCHES "${_pattern}")
      set_tests_properties("${_test}" PROPERTIES LABELS not_emulated)
    endif()
  endforeach()
endforeach()
]=] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
