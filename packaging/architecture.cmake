# The package's Architecture field: that of the machine the binary runs on.
# Built for this machine, dpkg knows its name; cross-compiled, the target's
# GNU type is asked of dpkg-architecture, or else looked up below.

# ccommit_debian_architecture(VAR): sets VAR in the caller's scope.
function(ccommit_debian_architecture var)
  if(DEFINED ${var})
    return()
  endif()
  set(arch "")
  if(NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(triple)
      execute_process(COMMAND dpkg-architecture -t ${triple} -qDEB_HOST_ARCH OUTPUT_VARIABLE arch
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT arch)
    ccommit_debian_name(arch "${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(${var} "${arch}" PARENT_SCOPE)
endfunction()

# Debian's names for the processors CMake reports.
function(ccommit_debian_name var processor)
  string(TOLOWER "${processor}" p)
  set(names x86_64=amd64 amd64=amd64 i386=i386 i486=i386 i586=i386 i686=i386 aarch64=arm64 arm64=arm64
            armv7l=armhf armhf=armhf armel=armel s390x=s390x ppc64le=ppc64el ppc64el=ppc64el ppc64=ppc64
            riscv64=riscv64 mips64el=mips64el loongarch64=loong64)
  foreach(pair IN LISTS names)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    if(p STREQUAL from)
      set(${var} "${to}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(STATUS "No Debian name known for ${processor}; set CPACK_DEBIAN_PACKAGE_ARCHITECTURE if it is not ${p}")
  set(${var} "${p}" PARENT_SCOPE)
endfunction()
