# The time everything in the package is dated by: SOURCE_DATE_EPOCH if the
# environment has it, else the time of this tree's last commit, else the
# fallback.  Worked out at configure, so that a build of an unchanged tree
# has nothing to do; a commit moves it, so configure runs again when git's
# record of HEAD changes.

# ccommit_source_date_epoch(GIT SOURCE_DIR FALLBACK EPOCH_VAR WATCH_VAR):
# EPOCH_VAR gets the epoch, WATCH_VAR the files and directories whose
# change may move it (none when the environment or the fallback decides).
function(ccommit_source_date_epoch git source_dir fallback epoch_var watch_var)
  set(${watch_var} "" PARENT_SCOPE)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(${epoch_var} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    return()
  endif()
  set(${epoch_var} "${fallback}" PARENT_SCOPE)
  if(NOT git)
    return()
  endif()
  # Only this tree's own history: a source tarball unpacked inside some
  # other repository must not take that repository's date.
  execute_process(COMMAND "${git}" -C "${source_dir}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${source_dir}" source_real)
  file(REAL_PATH "${top}" top)
  if(NOT top STREQUAL source_real)
    return()
  endif()
  execute_process(COMMAND "${git}" -C "${source_dir}" log -1 --format=%ct
                  OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND committed MATCHES "^[0-9]+$")
    set(${epoch_var} "${committed}" PARENT_SCOPE)
  endif()

  # What a commit, an amend, a checkout or a reset rewrites: HEAD itself
  # (a detached HEAD names the commit), and the branch it names, which is
  # a loose file or a line of packed-refs.  git replaces a loose ref by
  # renaming a new file over it, which touches its directory, so the
  # directory also tells when the ref is first written after packing.
  set(paths HEAD packed-refs)
  execute_process(COMMAND "${git}" -C "${source_dir}" symbolic-ref -q HEAD
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND branch MATCHES "^refs/")
    get_filename_component(branch_dir "${branch}" DIRECTORY)
    list(APPEND paths "${branch}" "${branch_dir}")
  endif()
  set(watched "")
  foreach(path IN LISTS paths)
    execute_process(COMMAND "${git}" -C "${source_dir}" rev-parse --git-path "${path}"
                    OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      continue()
    endif()
    # Relative to the directory git ran in.
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${source_dir}")
    # A missing one would make every build configure again.
    if(EXISTS "${file}")
      list(APPEND watched "${file}")
    endif()
  endforeach()
  set(${watch_var} "${watched}" PARENT_SCOPE)
endfunction()

# ccommit_date_of_epoch(EPOCH VAR): VAR gets the epoch as a changelog
# date (RFC 5322, in UTC).
function(ccommit_date_of_epoch epoch var)
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH instead of the clock; the
  # environment is the whole configure's, so it is put back.
  set(had "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  if(NOT had STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} "${had}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
  set(${var} "${date}" PARENT_SCOPE)
endfunction()
