# Shared by the package tests: the tools they need, and a release build of
# the package from a source tree into a scratch directory.

# Skips (exit 77, as CTest is told) when a tool is missing.
need_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: needs $tool"; exit 77; }
  done
}

# build_package SOURCE_DIR BUILD_DIR [CMAKE_ARGS...]: configures, builds and
# packages ccommit alone; the .deb lands in BUILD_DIR/out.
build_package() {
  local source=$1 build=$2
  mkdir -p "${build%/*}"
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 \
    && cmake --build "$build" -j 2 >>"$build.log" 2>&1 \
    && cpack --config "$build/CPackConfig.cmake" -B "$build/out" >>"$build.log" 2>&1 \
    || { cat "$build.log" >&2; echo "FAIL: building the package in $build" >&2; exit 1; }
}

# grep -q that reads to the end, so that under pipefail the writer of the
# pipe never dies of SIGPIPE.
contains() { grep "$@" >/dev/null; }
