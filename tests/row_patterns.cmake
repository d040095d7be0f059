# Run by CTest (cmake -P), from the file that ccommit_check_row_patterns
# writes: fails, naming each one, if any GoogleTest filter in `filters`
# selects none of the rows that `binary` lists.  Set by that file: binary,
# emulator (empty unless the build runs its programs under one), filters.
set(unmatched "")
foreach(filter IN LISTS filters)
  execute_process(COMMAND ${emulator} ${binary} --gtest_list_tests "--gtest_filter=${filter}"
                  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN emulator " " run)
    message(FATAL_ERROR "${run} ${binary} --gtest_list_tests --gtest_filter=${filter} failed (${status}):\n${errors}")
  endif()
  # A row is listed indented under its suite; the lines before the rows, if
  # any, are not.
  if(NOT listed MATCHES "(^|\n)  [^ \n]")
    list(APPEND unmatched "${filter}")
  endif()
endforeach()
if(unmatched)
  list(JOIN unmatched "\n  " shown)
  message(FATAL_ERROR "These patterns name no row of ${binary}; a row renamed would lose its label, or stop "
                      "being left out, without a word:\n  ${shown}")
endif()
list(LENGTH filters count)
message(STATUS "each of the ${count} patterns names a row of ${binary}")
