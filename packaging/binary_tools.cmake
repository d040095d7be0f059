# Which objcopy and strip can read the binary.  GNU binutils read any of the
# target's binaries.  The LLVM ones (what CMake picks under clang) reject a
# static glibc binary in LLVM 14 ("Link field value 30 in section .rela.plt
# is not a symbol table"), so they are taken for a dynamic binary only; with
# neither, the symbols are not split off, and the build goes on.

# ccommit_binary_tool(VAR NAME DEFAULT): sets the cache variable VAR to the
# tool to use (DEFAULT, the one CMake found, when it can), or to empty.
function(ccommit_binary_tool var name default)
  if(DEFINED ${var})
    return()
  endif()
  set(candidates "${default}")
  # GNU binutils under the names their packages give them.
  if(CMAKE_LIBRARY_ARCHITECTURE)
    find_program(_ccommit_prefixed ${CMAKE_LIBRARY_ARCHITECTURE}-${name} NO_CACHE)
    list(APPEND candidates "${_ccommit_prefixed}")
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(_ccommit_plain NAMES ${name} g${name} NO_CACHE)
    list(APPEND candidates "${_ccommit_plain}")
  endif()
  set(chosen "")
  foreach(tool IN LISTS candidates)
    if(NOT tool)
      continue()
    endif()
    execute_process(COMMAND "${tool}" --version OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND version MATCHES "^GNU ")
      set(chosen "${tool}")
      break()
    endif()
  endforeach()
  if(NOT chosen AND default AND NOT CCOMMIT_STATIC)
    set(chosen "${default}")
  endif()
  set(${var} "${chosen}" CACHE FILEPATH "The ${name} for the packaged binary (empty: none that can read it)")
endfunction()
