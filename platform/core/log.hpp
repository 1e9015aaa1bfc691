// One line to standard error, in one piece: the one logger of the tree.
#pragma once

#include <string_view>

namespace platform {

// Writes `line` and a line end with a single write, so that lines from several
// threads never interleave. A process without a usable standard error (closed,
// or a pipe nobody reads any more) loses the line and nothing else: a broken
// pipe does not raise SIGPIPE. On Windows the C runtime's text mode makes the
// line end CR LF.
void log_line(std::string_view line);

}  // namespace platform
