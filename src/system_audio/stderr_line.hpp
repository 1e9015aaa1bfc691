// One line to standard error, in one piece.
#pragma once

#include <string_view>

namespace talvoro::audio {

// Writes `text` and a line feed with a single write, so that lines from several
// threads never interleave. A process without a usable standard error (closed,
// or a pipe nobody reads any more) loses the line and nothing else: a broken
// pipe does not raise SIGPIPE.
void write_stderr_line(std::string_view text);

}  // namespace talvoro::audio
