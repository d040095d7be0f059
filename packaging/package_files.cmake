# Run at every build: finds the time of the last commit and writes the files
# dated by it (the epoch for CPack, the changelog).  A file is rewritten only
# when its content changes, so an unchanged tree stays up to date.
#
# In: SOURCE_DIR OUT_DIR GIT GZIP FALLBACK_EPOCH CHANGELOG_IN and the
# variables changelog.in refers to.

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(epoch "${FALLBACK_EPOCH}")
  if(GIT)
    # Only this tree's own history: a source tarball unpacked inside some
    # other repository must not take that repository's date.
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
    file(REAL_PATH "${SOURCE_DIR}" source_real)
    if(rc EQUAL 0)
      file(REAL_PATH "${top}" top)
    endif()
    if(rc EQUAL 0 AND top STREQUAL source_real)
      execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%ct
                      OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
      if(rc EQUAL 0 AND committed MATCHES "^[0-9]+$")
        set(epoch "${committed}")
      endif()
    endif()
  endif()
endif()

file(CONFIGURE OUTPUT "${OUT_DIR}/source_date_epoch" CONTENT "${epoch}\n")

# string(TIMESTAMP) reads SOURCE_DATE_EPOCH instead of the clock.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP CCOMMIT_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${CHANGELOG_IN}" "${OUT_DIR}/changelog" @ONLY)

set(gz "${OUT_DIR}/changelog.gz")
if(NOT EXISTS "${gz}" OR "${OUT_DIR}/changelog" IS_NEWER_THAN "${gz}")
  include("${CMAKE_CURRENT_LIST_DIR}/gzip.cmake")
  ccommit_gzip("${OUT_DIR}/changelog" "${gz}")
endif()
