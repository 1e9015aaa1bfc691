// Start-up as a whole: the identity check before anything is built, the main
// window and what it is given, the exit status and standard error.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/core/context.hpp"
#include "src/lib/startup.hpp"
#include "tests/support/shell.hpp"

namespace talvoro {
namespace {

using testing::Shell;

// What one start left behind. run_executable fills all of it; run_with_context leaves `out` empty
// because it captures standard error alone. A status of -1 stands for no normal exit.
struct Ran {
  int status = -1;
  std::string err;
  std::string out;
};

#ifdef _WIN32
// Compared whole with the window's second init script, so the order, spacing and semicolons count.
constexpr const char* SHELL_OS_MARKER =
    R"(window.__TALVORO_SHELL__ = "desktop";window.__TALVORO_SHELL_OS__ = "windows";)";

// cmd.exe reads a leading "/" as a switch; backslashes name the same file.
std::string command_path(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}
// Windows' system() returns the program's exit code itself.
int exit_status(int rc) {
  return rc;
}
// A program's standard error is in the C runtime's text mode, which ends a line with CR LF.
constexpr const char* LINE_END = "\r\n";
#else
constexpr const char* SHELL_OS_MARKER =
    R"(window.__TALVORO_SHELL__ = "desktop";window.__TALVORO_SHELL_OS__ = "linux";)";

std::string command_path(const std::string& path) {
  return path;
}
// system() gives a wait status here, not the exit code: on Linux an exit with 101 arrives as 101 *
// 256 = 25856, and WEXITSTATUS takes the 101 back out. Anything but a normal exit becomes -1,
// which no expected status matches.
int exit_status(int rc) {
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
constexpr const char* LINE_END = "\n";
#endif

// Runs an executable with no arguments, capturing both streams.
Ran run_executable(const std::string& path) {
  Ran ran;
  std::string err_file = ::testing::TempDir() + "startup-err";
  std::string out_file = ::testing::TempDir() + "startup-out";
  // The paths go in unquoted, so none may hold spaces or shell characters. Each `>` empties its
  // file first, so text from an earlier run cannot show up in this one.
  std::string cmd = command_path(path) + " >" + out_file + " 2>" + err_file;
  ran.status = exit_status(std::system(cmd.c_str()));
  // Reads in binary mode to keep line ends as the program wrote them; LINE_END relies on that. A
  // file that cannot be opened reads as empty text.
  auto slurp = [](const std::string& file) {
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
      std::array<char, 4096> buf{};
      size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) text.append(buf.data(), n);
      std::fclose(f);
    }
    return text;
  };
  ran.err = slurp(err_file);
  ran.out = slurp(out_file);
  return ran;
}

// Searches the executable's bytes without running it. The whole file is gathered into one string
// first, so a stamp that straddles two 64 KiB reads is still found.
TEST(Startup, TheExecutableCarriesTheConnectTargetStamp) {
  std::string image;
  if (FILE* f = std::fopen(TALVORO_DESKTOP_EXE, "rb")) {
    std::array<char, 1 << 16> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) image.append(buf.data(), n);
    std::fclose(f);
  }
  // An executable that could not be opened also leaves this empty; stopping here keeps that apart
  // from a missing stamp.
  ASSERT_FALSE(image.empty());
  EXPECT_NE(image.find("<<talvoro-connect-target:https://app.talvoro.jp>>"), std::string::npos);
}

TEST(Startup, WrongIdentityBuildExitsWith101AndOneLine) {
  auto ran = run_executable(TALVORO_DESKTOP_BETA_EXE);
  EXPECT_EQ(ran.status, 101);
  // Comparing the whole text, not a part of it, also proves that nothing else was written before
  // or after the line.
  EXPECT_EQ(ran.err,
            "ビルドの札が食い違っています: identifier が `jp.talvoro.desktop.beta` ですが、"
            "このビルドの変種では `jp.talvoro.desktop` のはずです。scripts/desktop-windows "
            "でビルドし直してください (desktop/README.md)" +
                std::string(LINE_END));
  EXPECT_EQ(ran.out, "");
}

// run_shell on the headless backend with a context changed by `edit`.
Ran run_with_context(std::function<void(platform::Context&)> edit) {
  Ran ran;
  auto system = std::make_shared<platform::headless::System>();
  auto backend = std::make_shared<platform::headless::HeadlessBackend>(
      system, std::vector<std::string>{"talvoro"});
  ::testing::internal::CaptureStderr();
  // Runs on the test's own thread and returns only when the shell ends. `edit` must therefore make
  // start-up fail: nothing here asks a shell that did start to quit.
  ran.status = run_shell(ShellDeps{
      .backend = backend,
      .clock = steady_clock(),
      .audio = nullptr,
      .make_context =
          [edit] {
            auto context = generated::make_generated_context();
            // A context that could not be generated is passed on unedited, so run_shell reports
            // that error itself.
            if (context) edit(*context);
            return context;
          },
  });
  ran.err = ::testing::internal::GetCapturedStderr();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return a Ran.
  EXPECT_TRUE(backend->window_labels().empty()) << "a failed start must open no window";
  return ran;
}

// The schemes must match exactly: an extra one, none at all, a capital letter or a trailing space
// each abort. The first case expects the prefix, then ["talvoro", "talvoro-dev"], then the suffix.
// The suffix ends in a plain newline on both platforms, since this text is captured in-process and
// not read raw by run_executable.
TEST(Startup, SchemeMismatchesAbortBeforeAnythingIsBuilt) {
  const std::string prefix = "ビルドの札が食い違っています: 登録するスキームが ";
  const std::string suffix =
      " ですが、このビルドが受け付けるのは `talvoro` です。scripts/desktop-windows "
      "でビルドし直してください (desktop/README.md)\n";
  struct Case {
    platform::Json plugins;
    // The list as the message prints it, with quotes and a space after each comma, which makes the
    // trailing space in "talvoro " visible.
    std::string list;
  } cases[] = {
      {{{"deep-link", {{"desktop", {{"schemes", {"talvoro", "talvoro-dev"}}}}}}},
       R"(["talvoro", "talvoro-dev"])"},
      {platform::Json::object(), "[]"},
      {{{"deep-link", {{"desktop", {{"schemes", {"Talvoro"}}}}}}}, R"(["Talvoro"])"},
      {{{"deep-link", {{"desktop", {{"schemes", {"talvoro "}}}}}}}, R"(["talvoro "])"},
  };
  for (const auto& c : cases) {
    // Replaces the whole plugin configuration, so nothing generated for other plugins remains
    // either. Capturing `c` by reference works because the run is over before the loop moves on.
    auto ran = run_with_context([&](platform::Context& context) { context.plugins = c.plugins; });
    EXPECT_EQ(ran.status, 101) << c.list;
    EXPECT_EQ(ran.err, prefix + c.list + suffix);
  }
}

// Two ways to fail before there is a usable context: the factory returns an error, or the
// configuration text is not complete JSON. Both runs can share one backend because they capture
// standard error one after the other, each capture being collected before the next begins.
TEST(Startup, ContextFailureAndBadConfigurationAbortWith101) {
  auto system = std::make_shared<platform::headless::System>();
  auto backend = std::make_shared<platform::headless::HeadlessBackend>(
      system, std::vector<std::string>{"talvoro"});
  ::testing::internal::CaptureStderr();
  int status = run_shell(
      ShellDeps{.backend = backend, .clock = steady_clock(), .audio = nullptr, .make_context = [] {
                  return std::expected<platform::Context, std::string>(std::unexpect, "broken");
                }});
  EXPECT_EQ(status, 101);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "generated context failed during creation: broken\n");

  ::testing::internal::CaptureStderr();
  // make_context keeps its default here; the embedded JSON object breaks off after its first
  // colon.
  status = run_shell(ShellDeps{.backend = backend,
                               .clock = steady_clock(),
                               .audio = nullptr,
                               .embedded_config = "{\"identifier\": "});
  EXPECT_EQ(status, 101);
  auto err = ::testing::internal::GetCapturedStderr();
  // Only the beginning is fixed, as the rest describes the parse error. Counting newlines still
  // holds the message to one line.
  EXPECT_TRUE(err.starts_with("talvoro.conf.json を読めません: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

TEST(Startup, MatchingBuildOpensTheMainWindowAndWritesNothing) {
  // The flags are shared by the whole test process, so an earlier test may have set them.
  testing::reset_process_flags();
  auto system = std::make_shared<platform::headless::System>();
  ::testing::internal::CaptureStderr();
  auto shell = Shell::start(system);
  // Stops here if start-up failed, since main_window() would otherwise return a default state and
  // each check below would fail for the wrong reason.
  ASSERT_TRUE(shell->running());
  auto window = shell->main_window();
  EXPECT_EQ(shell->backend().window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(window.options.url, "https://app.talvoro.jp/?client=desktop");
  // The bridge under the shell's name first, then the markers.
  ASSERT_EQ(window.options.init_scripts.size(), 2u);
  EXPECT_NE(window.options.init_scripts[0].find(R"("__TALVORO_BRIDGE__")"), std::string::npos);
  EXPECT_EQ(window.options.init_scripts[1], SHELL_OS_MARKER);
  EXPECT_EQ(window.options.title, "TAL:VORO");
  EXPECT_EQ(window.options.inner_size.width, 1280u);
  EXPECT_EQ(window.options.inner_size.height, 860u);
  ASSERT_TRUE(window.options.min_inner_size);
  EXPECT_EQ(window.options.min_inner_size->width, 880u);
  EXPECT_EQ(window.options.min_inner_size->height, 600u);
  EXPECT_EQ(window.options.icon.width, 32u);
  // Four bytes a pixel: 32 * 32 * 4 = 4096, so with the width above this also fixes the height at
  // 32.
  EXPECT_EQ(window.options.icon.rgba.size(), 4096u);
  EXPECT_TRUE(window.navigations.empty()) << "with no deep link the window stays on the start page";
  // Quitting before the capture is collected means that output from shutting down would be caught
  // as well.
  EXPECT_EQ(shell->quit(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(system->opened().empty());
}

TEST(Startup, ClosingTheMainWindowEndsTheProgram) {
  auto shell = Shell::start(std::make_shared<platform::headless::System>());
  shell->backend().close_window("main");
  // Uses wait(), not quit(), so that closing the window is the only thing that can end the
  // program. If it did not, the test would block here.
  EXPECT_EQ(shell->wait(), 0);
}

}  // namespace
}  // namespace talvoro
