// The GTK backend's tests run against a real engine in a virtual X server; see
// support/desktop_session.hpp for what the binary starts around them.
#include <gtest/gtest.h>

#include "platform/gtk/tests/helpers.hpp"
#include "platform/gtk/tests/support/desktop_session.hpp"

// What LeakSanitizer finds at exit in these two libraries is theirs: caches
// kept for the life of the process (fontconfig's font set, JavaScriptCore's
// per-thread data). Everything else, the backend's own objects above all, is
// still checked.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n";
}

int main(int argc, char** argv) {
  if (auto helper = gtk_test::run_helper(argc, argv)) return *helper;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new gtk_test::DesktopSession());  // gtest owns it
  return RUN_ALL_TESTS();
}
