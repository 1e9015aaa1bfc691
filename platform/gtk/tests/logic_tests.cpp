// The backend's engine-independent decisions, one table each.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/instance_message.hpp"
#include "platform/core/page_load_tracker.hpp"
#include "platform/core/process_info.hpp"
#include "platform/gtk/display.hpp"
#include "platform/gtk/instance_location.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/overlay_icon.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "platform/gtk/webkit_sandbox.hpp"

namespace platform::gtk {
namespace {

using Rgba = std::array<uint8_t, 4>;

Image filled(uint32_t w, uint32_t h, Rgba color) {
  Image image{w, h, {}};
  for (uint32_t i = 0; i < w * h; ++i)
    image.rgba.insert(image.rgba.end(), color.begin(), color.end());
  return image;
}

Rgba pixel(const Image& image, uint32_t x, uint32_t y) {
  const size_t at = (static_cast<size_t>(y) * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

// A badge whose pixel (x, y) is (x, y, 200, 255): tells which part of it landed where.
Image gradient_badge(uint32_t size) {
  Image image{size, size, {}};
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      image.rgba.insert(image.rgba.end(),
                        {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 200, 255});
    }
  }
  return image;
}

struct BadgeCase {
  const char* name;
  Image base;
  Image badge;
  uint32_t x, y;
  Rgba expected;
};

TEST(OverlayBadge, CompositesIntoTheBottomRightCorner) {
  const Image blue = filled(32, 32, {0, 0, 255, 255});
  const BadgeCase cases[] = {
      {"opaque badge covers the corner",
       blue,
       filled(16, 16, {255, 0, 0, 255}),
       31,
       31,
       {255, 0, 0, 255}},
      {"the corner starts at 16,16",
       blue,
       filled(16, 16, {255, 0, 0, 255}),
       16,
       16,
       {255, 0, 0, 255}},
      {"left of the corner stays base",
       blue,
       filled(16, 16, {255, 0, 0, 255}),
       15,
       31,
       {0, 0, 255, 255}},
      {"above the corner stays base",
       blue,
       filled(16, 16, {255, 0, 0, 255}),
       31,
       15,
       {0, 0, 255, 255}},
      {"half-transparent badge blends",
       blue,
       filled(16, 16, {255, 0, 0, 128}),
       20,
       20,
       {128, 0, 127, 255}},
      {"transparent badge pixels leave the base",
       blue,
       filled(16, 16, {255, 0, 0, 0}),
       20,
       20,
       {0, 0, 255, 255}},
      {"over a transparent base the badge is as it is",
       filled(32, 32, {9, 9, 9, 0}),
       filled(16, 16, {10, 20, 30, 100}),
       20,
       20,
       {10, 20, 30, 100}},
      {"no icon: a transparent 32x32 base", Image{}, gradient_badge(16), 16, 16, {0, 0, 200, 255}},
      {"no icon: top-left stays transparent", Image{}, gradient_badge(16), 0, 0, {0, 0, 0, 0}},
      {"a badge larger than the icon keeps its bottom-right part",
       blue,
       gradient_badge(40),
       0,
       0,
       {8, 8, 200, 255}},
      {"an inconsistent badge leaves the icon",
       blue,
       Image{16, 16, {1, 2, 3}},
       31,
       31,
       {0, 0, 255, 255}},
  };
  for (const auto& c : cases) {
    const Image out = composite_badge(c.base, c.badge);
    ASSERT_TRUE(out.valid()) << c.name;
    EXPECT_EQ(out.width, c.base.valid() && c.base.width ? c.base.width : BADGE_BASE_SIZE) << c.name;
    EXPECT_EQ(pixel(out, c.x, c.y), c.expected) << c.name;
  }
}

struct CallerCase {
  const char* name;
  CallerFacts facts;
  std::optional<unsigned> refused_with;  // nullopt: the call goes through
};

TEST(PageCallCheck, OnlyTheWindowsOwnDocumentMayCall) {
  const std::string page = "http://127.0.0.1:8000";
  const CallerCase cases[] = {
      {"the page itself", {"POST", page, page, true}, std::nullopt},
      {"a frame of another port", {"POST", "http://127.0.0.1:8001", page, true}, 403},
      {"a frame of another host", {"POST", "https://evil.example", page, true}, 403},
      {"an opaque (sandboxed) frame", {"POST", "null", page, true}, 403},
      {"no Origin header", {"POST", std::nullopt, page, true}, 403},
      {"the window shows an opaque page", {"POST", page, std::nullopt, true}, 403},
      {"a web view that is not ours", {"POST", page, page, false}, 403},
      {"a plain GET (an <img> or a typed URL)", {"GET", page, page, true}, 400},
  };
  for (const auto& c : cases) {
    auto checked = check_caller(c.facts);
    EXPECT_EQ(checked.has_value(), !c.refused_with.has_value()) << c.name;
    if (!checked && c.refused_with) {
      EXPECT_EQ(checked.error().status, *c.refused_with) << c.name;
      EXPECT_EQ(checked.error().kind, "error") << c.name;
      EXPECT_TRUE(Json::parse(checked.error().body).is_string()) << c.name;
    }
  }
}

TEST(PageCallCheck, CommandNamesArePercentDecodedFromThePath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/echo", "echo"},
      {"/plugin%3Aopener%7Copen_url", "plugin:opener|open_url"},
      {"/%E6%97%A5%E6%9C%AC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"/a%2fb", "a/b"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/a%2", std::nullopt},
      {"/a%zzb", std::nullopt},
      {"/a%00b", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    auto command = command_from_path(path);
    EXPECT_EQ(command ? std::optional(*command) : std::nullopt, expected) << path;
  }
}

TEST(PageCallAnswer, EachReplyKindHasItsStatusTypeAndBody) {
  auto json = encode_reply(JsonReply{Json{{"a", 1}}});
  EXPECT_EQ(json.status, 200u);
  EXPECT_EQ(json.kind, "json");
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(std::string(json.body.begin(), json.body.end()), R"({"a":1})");

  std::vector<uint8_t> bytes{0, 255, 10, 13, 0};
  auto raw = encode_reply(RawReply{bytes});
  EXPECT_EQ(raw.status, 200u);
  EXPECT_EQ(raw.kind, "raw");
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.body, bytes);

  auto error = encode_reply(ErrorReply{Json("no such thing")});
  EXPECT_GE(error.status, 400u);
  EXPECT_EQ(error.kind, "error");
  EXPECT_EQ(std::string(error.body.begin(), error.body.end()), "\"no such thing\"");

  // A handler's string with broken UTF-8 must not throw out of the answer path.
  auto broken = encode_reply(JsonReply{Json(std::string("a\xff") + "b")});
  EXPECT_EQ(broken.status, 200u);
  EXPECT_TRUE(Json::parse(broken.body).is_string());
}

TEST(NavigationHook, DocumentsTheEngineLoadsAreAskedAtTheirResponse) {
  const std::pair<const char*, HookPoint> cases[] = {
      {"https://app.example/x", HookPoint::AtResponse},
      {"HTTP://a/", HookPoint::AtResponse},
      {"about:blank", HookPoint::AtAction},
      {"about:srcdoc", HookPoint::AtAction},
      {"data:text/html,x", HookPoint::AtResponse},
      {"blob:https://a/1", HookPoint::AtResponse},
      {"file:///tmp/x", HookPoint::AtResponse},
      {"ipc://localhost/echo", HookPoint::AtResponse},
      {"mailto:a@b.example", HookPoint::AtAction},
      {"tel:+81312345678", HookPoint::AtAction},
      {"example-notes://callback?code=1", HookPoint::AtAction},
      {"not a url", HookPoint::AtAction},
      {"", HookPoint::AtAction},
  };
  for (const auto& [uri, point] : cases) EXPECT_EQ(hook_point_for(uri), point) << uri;
}

// One step of a main-frame load as the engine reports it.
struct Step {
  enum Kind { Start, Response, Refused, Finish } kind;
  std::string uri;
};

std::vector<PageLoadTracker::Event> replay(const std::vector<Step>& steps) {
  PageLoadTracker tracker;
  std::vector<PageLoadTracker::Event> events;
  for (const auto& step : steps) {
    std::vector<PageLoadTracker::Event> out;
    if (step.kind == Step::Start) tracker.load_started();
    if (step.kind == Step::Response) out = tracker.main_response(step.uri, true);
    if (step.kind == Step::Refused) out = tracker.main_response(step.uri, false);
    if (step.kind == Step::Finish) out = tracker.load_finished(step.uri);
    events.insert(events.end(), out.begin(), out.end());
  }
  return events;
}

TEST(PageLoads, StartedCarriesTheNewUrlAndRefusedLoadsStaySilent) {
  using E = PageLoadTracker::Event;
  constexpr auto S = PageLoadEvent::Started;
  constexpr auto F = PageLoadEvent::Finished;
  const std::pair<const char*, std::pair<std::vector<Step>, std::vector<E>>> cases[] = {
      {"a load",
       {{{Step::Start, ""}, {Step::Response, "A"}, {Step::Finish, "A"}}, {{"A", S}, {"A", F}}}},
      {"refused by the hook",
       {{{Step::Start, ""}, {Step::Refused, "B"}, {Step::Finish, "old"}}, {}}},
      {"no response (error page, about:blank)",
       {{{Step::Start, ""}, {Step::Finish, "C"}}, {{"C", S}, {"C", F}}}},
      {"a load replaced by another",
       {{{Step::Start, ""},
         {Step::Response, "A"},
         {Step::Start, ""},
         {Step::Response, "B"},
         {Step::Finish, "B"}},
        {{"A", S}, {"B", S}, {"B", F}}}},
      {"a refusal then an allowed load",
       {{{Step::Start, ""},
         {Step::Refused, "B"},
         {Step::Start, ""},
         {Step::Response, "D"},
         {Step::Finish, "D"}},
        {{"D", S}, {"D", F}}}},
      {"a response outside a load", {{{Step::Response, "X"}, {Step::Finish, "X"}}, {}}},
  };
  for (const auto& [name, c] : cases) EXPECT_EQ(replay(c.first), c.second) << name;
}

TEST(SingleInstanceName, KeepsSafeNamesAndKeepsDistinctIdentifiersDistinct) {
  EXPECT_EQ(instance_name("jp.example.notes"), "jp.example.notes");
  EXPECT_NE(instance_name("a/b"), instance_name("a_b"));
  EXPECT_EQ(instance_name("a/b").find('/'), std::string::npos);
  EXPECT_EQ(instance_name("../x").find('/'), std::string::npos);
  const std::string long_id(300, 'x');
  EXPECT_LE(instance_name(long_id).size(), 64u);
  EXPECT_NE(instance_name(long_id), instance_name(long_id + "y"));
}

TEST(SingleInstanceLocation, UsesOnlyARuntimeDirectoryThatIsOurs) {
  gtk_test::TempDir dir("instance-location");
  const uid_t me = ::geteuid();
  const std::string id = "jp.example.location-" + std::to_string(::getpid());
  const std::string fallback = "/tmp/" + instance_name(id) + "-" + std::to_string(me);
  std::filesystem::remove_all(fallback);

  auto ours = instance_paths(id, dir.path(), me);
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->socket, dir.path() + "/" + instance_name(id) + ".sock");

  ::chmod(dir.path().c_str(), 0777);  // others could swap the socket
  auto open_dir = instance_paths(id, dir.path(), me);
  ASSERT_TRUE(open_dir) << open_dir.error();
  EXPECT_EQ(open_dir->dir, fallback);
  struct stat info {};
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::remove_all(fallback);

  for (const char* unusable : {"", "relative/dir", "/nonexistent/dir"}) {
    auto paths = instance_paths(id, unusable, me);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->dir, fallback) << unusable;
    std::filesystem::remove_all(fallback);
  }
  EXPECT_FALSE(instance_paths("", dir.path(), me));
}

TEST(SingleInstanceLocation, RefusesAFallbackDirectoryThatIsNotPrivate) {
  const uid_t me = ::geteuid();
  const std::string id = "jp.example.hostile-" + std::to_string(::getpid());
  const std::string fallback = "/tmp/" + instance_name(id) + "-" + std::to_string(me);
  gtk_test::TempDir elsewhere("instance-elsewhere");

  std::filesystem::remove_all(fallback);
  std::filesystem::create_directory_symlink(elsewhere.path(), fallback);
  EXPECT_FALSE(instance_paths(id, "", me)) << "a symbolic link planted in /tmp";
  std::filesystem::remove(fallback);

  std::filesystem::create_directory(fallback);
  ::chmod(fallback.c_str(), 0755);
  EXPECT_FALSE(instance_paths(id, "", me)) << "readable by others";
  std::filesystem::remove_all(fallback);

  if (me == 0) {  // only root can make a directory of another user here
    std::filesystem::create_directory(fallback);
    ::chmod(fallback.c_str(), 0700);
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(instance_paths(id, "", me)) << "owned by another user";
    std::filesystem::remove_all(fallback);
  }
}

TEST(SingleInstanceMessage, TakesOnlyArgsOfStringsAndACwd) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"args":["/bin/app","example-notes://x"],"cwd":"/home/u"})", true},
      {R"({"args":[],"cwd":""})", true},
      {R"({"cwd":"/"})", false},
      {R"({"args":"/bin/app","cwd":"/"})", false},
      {R"({"args":["a",1],"cwd":"/"})", false},
      {R"({"args":["a"],"cwd":7})", false},
      {R"({"args":["a"]})", false},
      {R"(["args"])", false},
      {R"({"args":["a"],"cwd":"/")", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(decode_instance_payload(text).has_value(), ok) << text;

  SecondInstance second{{"/bin/app", "\xE6\x97\xA5 x", std::string("bad\xff")}, "/tmp"};
  auto framed = encode_instance_message(second);
  ASSERT_TRUE(framed);
  std::array<unsigned char, 4> header{};
  std::memcpy(header.data(), framed->data(), 4);
  ASSERT_EQ(decode_instance_length(header), framed->size() - 4);
  auto back = decode_instance_payload(framed->substr(4));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args[1], second.args[1]);
  EXPECT_EQ(back->args[2], "bad\xEF\xBF\xBD");  // replaced, not dropped
  EXPECT_FALSE(encode_instance_message({{std::string(MAX_INSTANCE_MESSAGE, 'a')}, "/"}));
}

TEST(ProcessInfo, SplitsTheKernelsCommandLine) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_cmdline(std::string_view("a\0b\0", 4)), (V{"a", "b"}));
  EXPECT_EQ(split_cmdline(std::string_view("a\0\0b\0", 5)), (V{"a", "", "b"}));
  EXPECT_EQ(split_cmdline(std::string_view("a", 1)), (V{"a"}));
  EXPECT_EQ(split_cmdline(""), V{});
  auto args = read_process_args();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(std::filesystem::path(args[0]).filename(),
            std::filesystem::path(gtk_test::self_exe()).filename());
  EXPECT_EQ(read_current_dir(), std::filesystem::current_path().string());
}

TEST(Sandbox, IsTurnedOnOnlyWhenItCanStartAndSaysWhyNot) {
  struct Case {
    const char* name;
    SandboxFacts facts;
    bool enable;
    const char* notice_contains;  // null: no notice
  };
  const Case cases[] = {
      {"bubblewrap works", {false, FlatpakMarker::Absent, std::nullopt}, true, nullptr},
      {"inside Flatpak", {false, FlatpakMarker::Real, std::nullopt}, true, nullptr},
      {"a stray /.flatpak-info",
       {false, FlatpakMarker::Stray, std::nullopt},
       false,
       "/.flatpak-info"},
      {"bubblewrap fails",
       {false, FlatpakMarker::Absent, std::string("bwrap: No permissions")},
       false,
       "bwrap: No permissions"},
      {"turned off by WebKit's variable",
       {true, FlatpakMarker::Absent, std::nullopt},
       false,
       SANDBOX_OFF_ENV},
  };
  for (const auto& c : cases) {
    auto choice = choose_sandbox(c.facts);
    EXPECT_EQ(choice.enable, c.enable) << c.name;
    if (!c.notice_contains) {
      EXPECT_TRUE(choice.notice.empty()) << c.name;
    } else {
      EXPECT_NE(choice.notice.find(c.notice_contains), std::string::npos) << c.name;
      EXPECT_NE(choice.notice.find("unsandboxed"), std::string::npos) << c.name;
      EXPECT_EQ(choice.notice.find('\n'), std::string::npos) << "one line: " << c.name;
    }
  }
}

TEST(Sandbox, TellsAFlatpaksDescriptionFromAStrayFile) {
  gtk_test::TempDir dir("flatpak-marker");
  const std::string path = dir.path() + "/.flatpak-info";
  EXPECT_EQ(read_flatpak_marker(path.c_str()), FlatpakMarker::Absent);
  gtk_test::write_file(path, "");
  EXPECT_EQ(read_flatpak_marker(path.c_str()), FlatpakMarker::Stray);
  gtk_test::write_file(path, "[Application]\nname=jp.example.App\nruntime=runtime/x\n");
  EXPECT_EQ(read_flatpak_marker(path.c_str()), FlatpakMarker::Real);
}

TEST(Sandbox, TrialRunOfBubblewrap) {
  EXPECT_NE(try_bubblewrap("/nonexistent/bwrap")->find("not installed"), std::string::npos);
  EXPECT_NE(try_bubblewrap(BWRAP_PATH, "/nonexistent/proxy")->find("not installed"),
            std::string::npos);
  EXPECT_TRUE(try_bubblewrap("/bin/false", "/bin/true").has_value()) << "a failing bubblewrap";
  if (::access(BWRAP_PATH, X_OK) == 0 && ::access(DBUS_PROXY_PATH, X_OK) == 0) {
    auto failure = try_bubblewrap();
    EXPECT_FALSE(failure) << *failure;  // this machine (root in a container) can sandbox
  }
}

TEST(Display, TheErrorNamesWhatWasTried) {
  EXPECT_EQ(display_problem(nullptr, nullptr),
            "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  EXPECT_EQ(display_problem("", ""),
            "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  EXPECT_NE(display_problem(":99", nullptr).find("DISPLAY=:99"), std::string::npos);
  EXPECT_NE(display_problem(nullptr, "wayland-0").find("WAYLAND_DISPLAY=wayland-0"),
            std::string::npos);
}

TEST(UiQueue, RunsPostsFromAnyThreadInOrderOnTheLoopThenRefuses) {
  auto queue = UiQueue::create();
  constexpr int THREADS = 4;
  constexpr int EACH = 200;
  std::vector<std::vector<int>> seen(THREADS);
  std::atomic<int> off_thread{0};
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) {
        ASSERT_TRUE(queue->post([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++off_thread;
          seen[t].push_back(i);
        }));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto total = [&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n;
  };
  while (total() < THREADS * EACH && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_EQ(total(), size_t{THREADS * EACH});
  EXPECT_EQ(off_thread.load(), 0);
  for (auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));

  bool late_ran = false;
  ASSERT_TRUE(queue->post([&] { late_ran = true; }));
  queue->close();
  EXPECT_TRUE(late_ran) << "posted before the end, so it runs";
  EXPECT_FALSE(queue->post([] {}));
}

}  // namespace
}  // namespace platform::gtk
