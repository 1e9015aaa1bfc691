// How the backend starts: without a display, and with or without WebKit's
// sandbox.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/gtk/tests/fixture_pages.hpp"
#include "platform/gtk/tests/helpers.hpp"
#include "platform/gtk/tests/support/app_harness.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/webkit_sandbox.hpp"

namespace gtk_test {
namespace {

// An empty `code` goes with a child that never started; `errors` then holds run_self's own message
// rather than stderr text.
struct Outcome {
  std::optional<int> code;
  std::string errors;
};

// Runs one child to its end. `options` is a copy because any `stderr_path` in it is replaced by a
// file in a fresh directory, which is read only after the wait, so it holds what the child wrote
// up to then.
Outcome run_self(ChildOptions options) {
  TempDir logs("process-test");
  options.stderr_path = logs.path() + "/stderr";
  auto child = ChildProcess::start(options);
  if (!child) return {std::nullopt, "cannot start"};
  Outcome outcome{child->wait(60s), ""};
  outcome.errors = read_file(options.stderr_path);
  return outcome;
}

// Overlapping matches count too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Startup, WithoutADisplayRunFailsWithOneClearLine) {
  ChildOptions options;
  options.argv = {self_exe(), NO_DISPLAY};
  auto outcome = run_self(options);
  EXPECT_EQ(outcome.code, EXIT_SECONDARY) << outcome.errors;
  // Compared whole, not searched: one extra warning line on stderr fails the test.
  EXPECT_EQ(outcome.errors, "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");
}

// Processes whose parent is `pid`, by command name.
// Through readdir, not std::filesystem: the directory iterator's shared state is
// made inside libstdc++, which UBSan's vptr check of this (instrumented) binary
// cannot always tell from a bad object, and /proc changes while it is read.
std::vector<std::string> children_of(pid_t pid) {
  std::vector<std::string> names;
  // The deleter closes the directory on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
  if (!proc) return names;
  while (const dirent* entry = ::readdir(proc.get())) {
    // Entries that are not processes mostly have no stat file below them, and a process may end
    // between readdir and this open. Both make getline fail, and the entry is skipped.
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto open = line.find('(');
    // The last ')' ends the name, because a command name may itself contain parentheses: "12 (a)
    // b) S 7" names "a) b".
    auto close = line.rfind(')');
    // The "." entry leads to /proc/stat, whose first line has no parentheses.
    if (open == std::string::npos || close == std::string::npos) continue;
    // Skips ") " so that reading begins at the state: "12 (bwrap) S 7 ..." gives state S and
    // parent 7.
    std::istringstream rest(line.substr(close + 2));
    char state;
    // Stays 0 when the line cannot be parsed, which matches no real process id.
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid) names.push_back(line.substr(open + 1, close - open - 1));
  }
  return names;
}

TEST(Startup, WebStorageLivesInTheProgramsOwnDirectories) {
  FixtureServer server;
  server.serve_html("/index.html",
                    "<script>localStorage.setItem('k', 'v');"
                    "fetch('/report?stored=' + localStorage.getItem('k'));</script>");
  AppConfig config;
  config.start_url = server.url("/index.html");
  // The report carries the value read back from storage, so it proves that both the write and the
  // read worked before the app is told to exit.
  auto ran = run_app(config, [&](Driver&) { EXPECT_TRUE(server.wait_report("stored=v", 20s)); });
  ASSERT_TRUE(ran) << ran.error();
  // The directory checked below bears this name.
  EXPECT_STREQ(g_get_prgname(), "gtk_backend_tests");
  const std::string data = std::getenv("XDG_DATA_HOME");
  EXPECT_TRUE(std::filesystem::is_directory(data + "/gtk_backend_tests"))
      << "WebKit's data under " << data;
}

TEST(Sandbox, WebContentRunsInBubblewrapWhenItCanStart) {
  // A value returned here means that bubblewrap failed to start.
  if (platform::gtk::try_bubblewrap()) GTEST_SKIP() << "bubblewrap cannot run here";
  if (platform::gtk::read_flatpak_marker() != platform::gtk::FlatpakMarker::Absent) {
    GTEST_SKIP() << "a /.flatpak-info on this machine keeps WebKit from using bubblewrap";
  }
  FixtureServer server;
  server.serve_html("/index.html", reporting_page("index"));
  AppConfig config;
  config.start_url = server.url("/index.html");
  // Declared outside the scenario because the list is gathered while the app runs and judged after
  // it has ended.
  std::vector<std::string> children;
  auto ran = run_app(config, [&](Driver& driver) {
    // The web process exists once the page has finished loading. A failed ASSERT leaves only this
    // lambda, so the list stays empty and the last check fails as well.
    ASSERT_TRUE(
        driver.recorder().wait_load({config.start_url, platform::PageLoadEvent::Finished}, 20s));
    // Taken while the window is still open; only direct children are listed, so bwrap has to be
    // started by this process itself.
    children = children_of(::getpid());
  });
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(std::find(children.begin(), children.end(), "bwrap"), children.end())
      << "the web process was started without bubblewrap";
}

TEST(Sandbox, WhereBubblewrapCannotStartWebContentRunsUnsandboxedAndSaysSo) {
  // A user without namespaces of its own: bubblewrap inside cannot build its
  // sandbox, which makes WebKit abort unless the backend sees it coming.
  if (::geteuid() != 0 || ::access(platform::gtk::BWRAP_PATH, X_OK) != 0) {
    GTEST_SKIP() << "needs root and bubblewrap to build the restricted user";
  }
  FixtureServer server;
  server.serve_html("/index.html", reporting_page("index"));
  TempDir home("sandbox-home");
  for (const char* dir : {"/data", "/config", "/cache", "/runtime"})
    std::filesystem::create_directories(home.path() + dir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    ::chown(entry.path().c_str(), 1000, 1000);
  }
  ::chown(home.path().c_str(), 1000, 1000);
  ::chmod((home.path() + "/runtime").c_str(), 0700);
  ChildOptions options;
  // The whole file system is bound in place, so the paths of this binary and of the temporary home
  // mean the same inside. What follows "--" is the command bubblewrap runs: this binary in its
  // page-loading mode.
  options.argv = {platform::gtk::BWRAP_PATH,
                  "--dev-bind",
                  "/",
                  "/",
                  "--unshare-user",
                  "--uid",
                  "1000",
                  "--gid",
                  "1000",
                  "--disable-userns",
                  "--cap-drop",
                  "ALL",
                  "--",
                  self_exe(),
                  LOAD_PAGE,
                  server.url("/index.html")};
  // Sends the child's data, configuration, cache and runtime files to the temporary home.
  options.env = {{"HOME", home.path()},
                 {"XDG_DATA_HOME", home.path() + "/data"},
                 {"XDG_CONFIG_HOME", home.path() + "/config"},
                 {"XDG_CACHE_HOME", home.path() + "/cache"},
                 {"XDG_RUNTIME_DIR", home.path() + "/runtime"},
                 // Our bus does not take another user; an unreachable address keeps
                 // GIO from autolaunching one.
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
  auto outcome = run_self(options);
  // Only a message at the very start means the outer bubblewrap failed to build the restricted
  // user. The same text further on does not skip the test, so a failure of the inner one is still
  // judged below.
  if (outcome.errors.find("bwrap: ") == 0)
    GTEST_SKIP() << "cannot build the restricted user: " << outcome.errors;
  EXPECT_EQ(outcome.code, EXIT_SECONDARY) << outcome.errors;
  // Exactly one: none would hide the missing sandbox, and two would mean the warning repeats.
  EXPECT_EQ(count(outcome.errors, "[platform] WebKit sandbox unavailable ("), 1u) << outcome.errors;
  EXPECT_EQ(count(outcome.errors, "web content runs unsandboxed"), 1u) << outcome.errors;
  // The server runs in this process and is reachable because the command line does not unshare the
  // network.
  EXPECT_TRUE(server.wait_report("page=index", 5s)) << "the page ran";
}

}  // namespace
}  // namespace gtk_test
