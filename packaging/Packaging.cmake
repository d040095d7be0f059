# Install rules and the Debian package.  Everything dated in the package is
# dated by the last commit, so that two builds of one commit give the same
# bytes wherever and whenever they run.

include(GNUInstallDirs)

set(CCOMMIT_PACKAGE_MAINTAINER "ccommit maintainers <${CCOMMIT_ABOUT_EMAIL}>"
    CACHE STRING "Maintainer of the Debian package: a name and an address")
set(CCOMMIT_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE STRING "Where zsh completion functions are installed (site-functions outside Debian)")
option(CCOMMIT_COMPRESS_MAN "Install the manual pages and the changelog gzip-compressed" ON)
# Used when the tree has no git history (a source tarball): 2026-01-01.
set(CCOMMIT_FALLBACK_EPOCH 1767225600)

set(_pkg_src ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(_pkg_out ${CMAKE_CURRENT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_out} ${_pkg_out}/man)
set(_doc_suffix "")
if(CCOMMIT_COMPRESS_MAN)
  set(_doc_suffix .gz)
  find_program(CCOMMIT_GZIP gzip)
  if(NOT CCOMMIT_GZIP)
    message(FATAL_ERROR "gzip is needed to compress the manual pages and the changelog; "
                        "install it, or configure with -DCCOMMIT_COMPRESS_MAN=OFF to install them plain")
  endif()
endif()
find_package(Git QUIET)

# The epoch (for CPack) and the changelog dated by it.  Both are written
# only when their content changes, so an unchanged tree stays up to date.
include(${_pkg_src}/source_date.cmake)
ccommit_source_date_epoch("${GIT_EXECUTABLE}" ${CMAKE_CURRENT_SOURCE_DIR} ${CCOMMIT_FALLBACK_EPOCH} _epoch
                          _epoch_watched)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_epoch_watched})
file(CONFIGURE OUTPUT ${_pkg_out}/source_date_epoch CONTENT "${_epoch}\n")
ccommit_date_of_epoch(${_epoch} CCOMMIT_CHANGELOG_DATE)
configure_file(${_pkg_src}/changelog.in ${_pkg_out}/changelog @ONLY)
set(_changelog ${_pkg_out}/changelog${_doc_suffix})

# The licence in the machine-readable form Debian reads: the LICENSE text
# under one Expat paragraph.
file(READ LICENSE _license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ignored "${_license}")
set(CCOMMIT_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n\n" "" _license "${_license}")
string(REGEX REPLACE "\n+$" "" _license "${_license}")
string(REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REPLACE "\n" "\n " CCOMMIT_LICENSE_TEXT " ${_license}")
configure_file(${_pkg_src}/copyright.in ${_pkg_out}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

# Manual pages: Debian wants them compressed, and every man reads gzip.
# `git ccommit --help` asks man for git-ccommit: a page link answers it,
# made here since it points at the page beside it once installed, and
# would never be up to date as a build step's output.
set(_man_en ${_pkg_out}/man/en/ccommit.1${_doc_suffix})
set(_man_zh ${_pkg_out}/man/zh_CN/ccommit.1${_doc_suffix})
set(_man_link ${_pkg_out}/man/git-ccommit.1${_doc_suffix})
file(CREATE_LINK ccommit.1${_doc_suffix} ${_man_link} SYMBOLIC)
set(_docs ${_changelog})
foreach(_lang en zh_CN)
  if(_lang STREQUAL "en")
    set(_page ${CMAKE_CURRENT_SOURCE_DIR}/man/ccommit.1)
  else()
    set(_page ${CMAKE_CURRENT_SOURCE_DIR}/man/ccommit.${_lang}.1)
  endif()
  set(_out ${_pkg_out}/man/${_lang}/ccommit.1${_doc_suffix})
  list(APPEND _docs ${_out})
  if(CCOMMIT_COMPRESS_MAN)
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg_out}/man/${_lang}
      COMMAND ${CMAKE_COMMAND} -DGZIP=${CCOMMIT_GZIP} -DIN=${_page} -DOUT=${_out} -P ${_pkg_src}/gzip.cmake
      DEPENDS ${_page} ${_pkg_src}/gzip.cmake VERBATIM)
  else()
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -E copy ${_page} ${_out}
      DEPENDS ${_page} VERBATIM)
  endif()
endforeach()
if(CCOMMIT_COMPRESS_MAN)
  add_custom_command(OUTPUT ${_changelog}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${CCOMMIT_GZIP} -DIN=${_pkg_out}/changelog -DOUT=${_changelog}
            -P ${_pkg_src}/gzip.cmake
    DEPENDS ${_pkg_out}/changelog ${_pkg_src}/gzip.cmake VERBATIM)
endif()
add_custom_target(ccommit_docs ALL DEPENDS ${_docs})

# Installed files carry their own modes; directories get these, whatever
# the umask of whoever builds.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ccommit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/git-ccommit DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_man_en} ${_man_link} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_man_zh} ${_man_link} DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
install(FILES ${_pkg_out}/copyright ${_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Each shell's directory for completions that come with a package.  bash
# and fish look a command's file up by its name: git-ccommit links to the
# same file, where bash's also defines the function that git's completion
# calls for `git ccommit` after loading `git-ccommit`.
file(CREATE_LINK ccommit ${_pkg_out}/git-ccommit.bash SYMBOLIC)
file(CREATE_LINK ccommit.fish ${_pkg_out}/git-ccommit.fish SYMBOLIC)
install(FILES completions/ccommit.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME ccommit)
install(FILES ${_pkg_out}/git-ccommit.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME git-ccommit)
install(FILES completions/_ccommit DESTINATION ${CCOMMIT_ZSH_COMPLETION_DIR})
install(FILES completions/ccommit.fish ${_pkg_out}/git-ccommit.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ccommit)
set(CPACK_PACKAGE_VENDOR "the ccommit authors")
set(CPACK_PACKAGE_CONTACT "${CCOMMIT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CCOMMIT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "conventional-commit messages, asked in Chinese, committed with git")
set(CPACK_PACKAGE_DESCRIPTION
    "ccommit shows a menu of eight commit types, asks in Chinese for the type,\n"
    "scope, subject and an optional body, breaking-change note and closed\n"
    "issues, lays them out as a conventional-commit message and runs git commit\n"
    "with it. Also usable as `git ccommit`.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(${_pkg_src}/architecture.cmake)
ccommit_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git")
set(CPACK_DEBIAN_PACKAGE_SECTION vcs)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CCOMMIT_ABOUT_WEBSITE}")
# The package gets a stripped binary; its symbols (full debug information
# in a RelWithDebInfo build) stay in the build tree as ccommit.debug, which
# carries the same build ID.  (CPack's own dbgsym package lists its files
# by their staging paths in CMake 3.25, so it neither installs cleanly nor
# reproduces.)
include(${_pkg_src}/binary_tools.cmake)
ccommit_binary_tool(CCOMMIT_OBJCOPY objcopy "${CMAKE_OBJCOPY}")
ccommit_binary_tool(CCOMMIT_STRIP strip "${CMAKE_STRIP}")
set(_debug_file ${CMAKE_CURRENT_BINARY_DIR}/ccommit.debug)
if(CCOMMIT_OBJCOPY)
  add_custom_command(TARGET ccommit POST_BUILD
    COMMAND ${CCOMMIT_OBJCOPY} --only-keep-debug $<TARGET_FILE:ccommit> ${_debug_file}
    VERBATIM)
else()
  message(STATUS "No objcopy that reads this binary: no ccommit.debug, the symbols are not kept")
  file(REMOVE ${_debug_file})
endif()
if(CCOMMIT_STRIP)
  # The install script strips with CMAKE_STRIP, read where the rules are made.
  set(CMAKE_STRIP ${CCOMMIT_STRIP})
  set(CPACK_STRIP_FILES ON)
else()
  # The linker can always leave the symbols out.
  message(STATUS "No strip that reads this binary: the linker leaves the symbols out")
  target_link_options(ccommit PRIVATE -s)
  set(CMAKE_STRIP "")
endif()
if(NOT CCOMMIT_STATIC)
  # A dynamic binary needs its libraries listed; dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# Only in the package, which lintian reads: CPack runs this script when it
# installs into its staging tree, `cmake --install` does not.
if(CCOMMIT_STATIC)
  set(CCOMMIT_LINTIAN_OVERRIDES ${_pkg_src}/lintian-overrides)
  configure_file(${_pkg_src}/install_overrides.cmake.in ${_pkg_out}/install_overrides.cmake @ONLY)
  set(CPACK_INSTALL_SCRIPTS ${_pkg_out}/install_overrides.cmake)
endif()

set(CCOMMIT_EPOCH_FILE ${_pkg_out}/source_date_epoch)
configure_file(${_pkg_src}/cpack_project.cmake.in ${_pkg_out}/cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${_pkg_out}/cpack_project.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${_pkg_src}/fix_member_modes.cmake)
include(CPack)
