# After CPack: the members of a .deb's outer (ar) archive get the modes of
# files CPack wrote under the packager's umask.  Set them to 644, as dpkg-deb
# writes them, so that the bytes do not depend on the umask.
foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${_deb}" _size)
  set(_at 8) # after "!<arch>\n"
  while(_at LESS _size)
    # Header: name 16, date 12, owner 6, group 6, mode 8, size 10, end 2.
    file(READ "${_deb}" _header OFFSET ${_at} LIMIT 60)
    string(SUBSTRING "${_header}" 40 8 _mode)
    string(SUBSTRING "${_header}" 48 10 _member_size)
    string(STRIP "${_member_size}" _member_size)
    if(NOT _member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${_deb}: no ar member header at ${_at}")
    endif()
    if(NOT _mode STREQUAL "100644  ")
      math(EXPR _mode_at "${_at} + 40")
      execute_process(
        COMMAND sh -c "printf '100644  ' | dd of=\"$1\" bs=1 seek=$2 conv=notrunc 2>/dev/null" sh "${_deb}" ${_mode_at}
        RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "${_deb}: cannot set the mode of the member at ${_at}")
      endif()
    endif()
    math(EXPR _at "${_at} + 60 + ${_member_size} + ${_member_size} % 2")
  endwhile()
endforeach()
