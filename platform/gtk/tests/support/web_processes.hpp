// WebKit's web content processes that belong to this test process: started by
// it directly, or inside its bubblewrap sandbox (then they sit under bwrap's
// own processes). Read from /proc, so the view of them is a moment's.
#pragma once

#include <sys/types.h>

#include <set>

namespace gtk_test {

// The live (not yet ended or reaped) web processes under this process.
std::set<pid_t> live_web_processes();

}  // namespace gtk_test
