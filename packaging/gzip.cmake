# gzip -9n: the most compression, and no name or time in the header, so that
# the bytes depend on the content alone.
function(ccommit_gzip in out)
  execute_process(COMMAND "${GZIP}" -9nc INPUT_FILE "${in}" OUTPUT_FILE "${out}.tmp" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${in}: ${rc}")
  endif()
  file(RENAME "${out}.tmp" "${out}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ccommit_gzip("${IN}" "${OUT}")
endif()
