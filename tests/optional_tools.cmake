# Says at configure time which tools the tests need beyond the build tools
# are missing here, and which tests CTest will therefore report as skipped:
# one line each, with the Debian package that has the tool.
#
# Each row: command (or an absolute path to a file), Debian package, tests.
set(_optional_tools
  "tmux|tmux|the terminal tests (TmuxTest.*)"
  "/usr/include/vterm.h|libvterm-dev|the editor's drawing in libvterm (VtermTest.*, VtermTableTest.*)"
  "git|git|RealGitTest.*, TmuxTest.*, package.reproducible, package.packager_build"
  "strace|strace|MessageFileTest.IsCreatedPrivateFromTheStart"
  "mandoc|mandoc|install.man_pages"
  "man|man-db|install.man_pages"
  "dpkg-deb|dpkg|package.deb, package.lintian_*, package.reproducible"
  "file|file|package.deb, package.lintian_*, package.reproducible, package.packager_build"
  "readelf|binutils|package.deb, package.lintian_*, package.reproducible"
  "objcopy|binutils|package.deb, package.lintian_*, package.reproducible"
  "lintian|lintian|package.lintian_static, package.lintian_dynamic"
  "dpkg-shlibdeps|dpkg-dev|package.lintian_dynamic"
  "/usr/share/bash-completion/bash_completion|bash-completion|completion.bash"
  "zsh|zsh|completion.zsh"
  "fish|fish|completion.fish"
  "node|nodejs|engines.xterm_*"
  "${CMAKE_CURRENT_SOURCE_DIR}/terminal/engines/xterm/node_modules/@xterm/headless/package.json|nodejs, then npm ci in tests/terminal/engines/xterm|engines.xterm_*"
  "xvfb-run|xvfb|engines.vte_*"
  "xauth|xauth|engines.vte_*"
  "/usr/lib/python3/dist-packages/gi/__init__.py|python3-gi|engines.vte_*"
  "/usr/share/doc/gir1.2-vte-2.91/copyright|gir1.2-vte-2.91|engines.vte_*"
  "screen|screen|engines.screen_*")

set(_missing 0)
foreach(_row IN LISTS _optional_tools)
  string(REPLACE "|" ";" _row "${_row}")
  list(GET _row 0 _tool)
  list(GET _row 1 _package)
  list(GET _row 2 _tests)
  if(IS_ABSOLUTE "${_tool}")
    set(_found FALSE)
    if(EXISTS "${_tool}")
      set(_found TRUE)
    endif()
  else()
    # Where the test scripts look: PATH alone, asked afresh at every configure.
    unset(_found)
    find_program(_found ${_tool} NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
  endif()
  if(NOT _found)
    message(STATUS "Missing ${_tool} (Debian package ${_package}): ${_tests} will be skipped")
    math(EXPR _missing "${_missing} + 1")
  endif()
endforeach()
if(_missing GREATER 0)
  message(STATUS "Install the packages above to run every test; CI (.ci/run) installs them all")
endif()
