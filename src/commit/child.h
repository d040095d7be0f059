// Finding git on $PATH and running it with its output captured.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "commit/capture.h"
#include "commit/result.h"

namespace ccommit {

// Looks `name` up in the directories of `search_path` (":"-separated, an
// empty entry meaning the current directory), as a shell would.  A match
// found through a relative entry is refused: which program that is depends
// on where the user stands.
Result<std::string> LookPath(std::string_view name, const char* search_path);

struct ChildExit {
  int status = 0;  // as waitpid reports it
  Capture output;
};

// Runs `path` with `argv` (argv[0] included, no terminating null needed) in
// the current directory and environment, standard input from /dev/null, and
// standard output and error joined into one capture that is drained while
// the child runs.  No other descriptor reaches the child.  Returns once the
// child has exited, even if something it started still holds the capture.
Result<ChildExit> RunCaptured(const std::string& path, const std::vector<std::string>& argv);

}  // namespace ccommit
