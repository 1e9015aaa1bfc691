// The GTK backend's decisions that need no display, one table each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/posix_io.hpp"
#include "platform/gtk/display.hpp"
#include "platform/gtk/fd_watch.hpp"
#include "platform/gtk/frame_sender.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/overlay_icon.hpp"
#include "platform/gtk/page_call_frames.hpp"
#include "platform/gtk/page_call_socket.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/tests/support/socket_peer.hpp"
#include "platform/gtk/ui_queue.hpp"
#include "platform/gtk/webkit_sandbox.hpp"

#include <glib.h>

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

// The trial begun early on its own thread is the choice every later caller
// gets, whichever thread asks first, and it agrees with deciding on the spot.
TEST(Sandbox, ChoiceBegunEarlyIsTheOneEveryThreadGets) {
  std::thread early([] { begin_process_sandbox_choice(); });
  std::vector<const SandboxChoice*> seen(4, nullptr);
  std::vector<std::thread> askers;
  for (auto& slot : seen) askers.emplace_back([&slot] { slot = &process_sandbox_choice(); });
  early.join();
  for (auto& asker : askers) asker.join();
  begin_process_sandbox_choice();  // after the choice: nothing more happens
  for (const auto* choice : seen) EXPECT_EQ(choice, &process_sandbox_choice());

  SandboxFacts facts;
  facts.disabled_by_env = std::getenv(SANDBOX_OFF_ENV) != nullptr;
  facts.flatpak = read_flatpak_marker();
  if (!facts.disabled_by_env && facts.flatpak == FlatpakMarker::Absent) {
    facts.trial_failure = try_bubblewrap();
  }
  const SandboxChoice direct = choose_sandbox(facts);
  EXPECT_EQ(process_sandbox_choice().enable, direct.enable);
  EXPECT_EQ(process_sandbox_choice().notice, direct.notice);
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

// The core's queue woken through GLib: tasks from other threads run on the
// thread that iterates the default main context, in order.
TEST(GlibWake, RunsTheQueueFromTheMainContext) {
  auto queue = std::make_shared<UiQueue>();
  queue->start(glib_wake(queue));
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
  auto total = [&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n;
  };
  // Every task has been posted: iterating dispatches the idle source the last
  // post attached, and runs them all (a bounded number of iterations).
  for (int i = 0; i < 1000 && total() < THREADS * EACH; ++i)
    g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(total(), size_t{THREADS * EACH}) << "waited for the idle source to run the queue";
  EXPECT_EQ(off_thread.load(), 0);
  for (auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  queue->close();
  queue.reset();
  // A wake-up left attached after the queue has gone does nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A watch's dispatch must not leave its loop a wake-up to poll for: the loop
// would make a pass of its own after every event. The poll function sees what
// each pass finds ready; after the event's pass, a further pass must find
// nothing, not the context's wake-up descriptor.
int ready_in_last_poll = 0;

gint counting_poll(GPollFD* fds, guint count, gint timeout) {
  const gint ready = g_poll(fds, count, timeout);
  ready_in_last_poll = ready;
  return ready;
}

gboolean take_one_byte(gint fd, GIOCondition, gpointer calls) {
  char byte = 0;
  if (::read(fd, &byte, 1) == 1) ++*static_cast<int*>(calls);
  return G_SOURCE_CONTINUE;
}

// Whether the pass after an event's dispatch found anything ready.
bool pass_after_event_finds_work(bool plain_glib_watch) {
  GMainContext* context = g_main_context_new();
  g_main_context_set_poll_func(context, &counting_poll);
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  int calls = 0;
  GSource* plain = nullptr;
  if (plain_glib_watch) {
    plain = g_unix_fd_source_new(read_end.get(), G_IO_IN);
    g_source_set_callback(
        plain, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&take_one_byte)), &calls,
        nullptr);
    g_source_attach(plain, context);
  } else {
    add_fd_watch(read_end.get(), G_IO_IN, &take_one_byte, &calls, context);
  }
  EXPECT_EQ(::write(write_end.get(), "x", 1), 1);
  for (int i = 0; i < 10 && calls == 0; ++i) g_main_context_iteration(context, TRUE);
  EXPECT_EQ(calls, 1);
  g_main_context_iteration(context, FALSE);
  const bool found = ready_in_last_poll > 0;
  if (plain) {
    g_source_destroy(plain);
    g_source_unref(plain);
  }
  g_main_context_unref(context);  // destroys the watch with it
  return found;
}

TEST(FdWatch, ItsDispatchLeavesTheLoopNoPassOfItsOwn) {
  EXPECT_FALSE(pass_after_event_finds_work(false));
  // What the watch avoids: GLib blocks a plain watch around its dispatch, and
  // that wakes the loop. Should this fail, the GLib in use no longer does so.
  EXPECT_TRUE(pass_after_event_finds_work(true)) << "GLib's own watch no longer wakes its loop";
}

// Page-call frames: what one end writes the other reads back, however the
// stream cuts it, and a broken stream is refused rather than misread.
std::string every_byte() {
  std::string bytes;
  for (int i = 0; i < 512; ++i) bytes.push_back(static_cast<char>(i & 0xff));
  return bytes;
}

TEST(PageCallFrames, CallsAndAnswersComeBackWholeThroughAStreamCutAnywhere) {
  const CallFrame calls[] = {
      {1, 0x0102030405060708ULL, "http://127.0.0.1:8080", "/echo", "{\"a\":1}"},
      {0xfffffffe, 0, "", "", ""},
      {7, 42, "null", "/plugin%3Aapp%7Cversion", every_byte()},
  };
  std::string stream;
  for (const auto& call : calls) stream += encode_call(call).value();
  stream += encode_answer(9, 200, "raw", every_byte());
  stream += encode_answer(10, 403, "error", "");
  for (const size_t step : {size_t{1}, size_t{3}, size_t{4}, size_t{1000}, stream.size()}) {
    SCOPED_TRACE(step);
    FrameReader reader(MAX_CALL_FRAME);
    std::vector<std::string> payloads;
    for (size_t at = 0; at < stream.size(); at += step) {
      reader.append(std::string_view(stream).substr(at, step));
      while (true) {
        auto next = reader.next();
        ASSERT_TRUE(next) << next.error();
        if (!*next) break;
        payloads.push_back(std::move(**next));
      }
    }
    ASSERT_EQ(payloads.size(), 5u);
    for (size_t i = 0; i < 3; ++i) {
      auto call = decode_call(payloads[i]);
      ASSERT_TRUE(call) << call.error();
      EXPECT_EQ(call->id, calls[i].id);
      EXPECT_EQ(call->page_id, calls[i].page_id);
      EXPECT_EQ(call->origin, calls[i].origin);
      EXPECT_EQ(call->path, calls[i].path);
      EXPECT_EQ(call->body, calls[i].body);
    }
    auto raw = decode_answer(payloads[3]);
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->id, 9u);
    EXPECT_EQ(raw->status, 200);
    EXPECT_EQ(raw->kind, "raw");
    EXPECT_EQ(raw->body, every_byte());
    auto refused = decode_answer(payloads[4]);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->kind, "error");
    EXPECT_EQ(refused->body, "");
  }
}

TEST(PageCallFrames, TruncatedFieldsOversizedFramesAndFieldsTooLongAreRefused) {
  const std::string call = encode_call({3, 4, "http://a:1", "/x", "body"}).value().substr(4);
  // Every cut inside the fixed fields and the two texts (the body may be empty).
  const size_t fields = 4 + 8 + 2 + 10 + 2 + 2;
  for (size_t cut = 0; cut < fields; ++cut) {
    EXPECT_FALSE(decode_call(call.substr(0, cut))) << "cut at " << cut;
  }
  EXPECT_TRUE(decode_call(call.substr(0, fields)));
  const std::string answer = encode_answer(5, 200, "json", "{}").substr(4);
  for (size_t cut = 0; cut < 4 + 2 + 1 + 4; ++cut) {
    EXPECT_FALSE(decode_answer(answer.substr(0, cut))) << "cut at " << cut;
  }

  FrameReader reader(16);
  reader.append(std::string("\x11\x00\x00\x00", 4));
  EXPECT_FALSE(reader.next()) << "a length over the bound";
  FrameReader exact(16);
  exact.append(std::string("\x10\x00\x00\x00", 4) + std::string(16, 'x'));
  auto whole = exact.next();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->value_or(""), std::string(16, 'x'));

  EXPECT_FALSE(encode_call({1, 1, std::string(0x10000, 'o'), "/x", ""}));
  EXPECT_FALSE(encode_call({1, 1, "", std::string(0x10000, 'p'), ""}));
  EXPECT_TRUE(encode_call({1, 1, std::string(0xffff, 'o'), std::string(0xffff, 'p'), ""}));
}

// Answers sent from several threads at once, most bigger than the socket's
// buffer: each comes out whole, none lost, whichever thread's frame had to
// wait in the outbox for the UI loop's write watch.
TEST(FrameSender, FramesFromManyThreadsArriveWholeThroughAFullSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  const UniqueFd ours(pair[0]), peer(pair[1]);
  const int small = 4096;
  ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  ::fcntl(peer.get(), F_SETFL,
          ::fcntl(peer.get(), F_GETFL) & ~O_NONBLOCK);  // the test reads blocking
  auto created = FrameSender::create(ours.get());
  ASSERT_TRUE(created) << created.error();
  const std::unique_ptr<FrameSender> sender = std::move(*created);

  constexpr uint32_t THREADS = 4, EACH = 25;
  // Frame (t, i) carries t * EACH + i in its id and a body whose size and
  // bytes follow from it.
  auto body_of = [](uint32_t n) {
    std::string body((n * 7919) % 70000, '\0');
    for (size_t k = 0; k < body.size(); ++k) body[k] = static_cast<char>((n + k) & 0xff);
    return body;
  };
  std::atomic<int> refused{0};
  std::vector<AnswerFrame> received;
  gtk_test::serve_while([&] {
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < THREADS; ++t) {
      senders.emplace_back([&, t] {
        for (uint32_t i = 0; i < EACH; ++i) {
          const uint32_t n = t * EACH + i;
          if (!sender->send(encode_answer(n, 200, "raw", body_of(n)))) ++refused;
        }
      });
    }
    FrameReader reader(MAX_ANSWER_FRAME);
    std::array<char, 4096> chunk;
    while (received.size() < THREADS * EACH) {
      auto next = reader.next();
      ASSERT_TRUE(next) << "the stream broke";
      if (*next) {
        auto answer = decode_answer(**next);
        ASSERT_TRUE(answer);
        received.push_back(*answer);
        continue;
      }
      const ssize_t got = ::recv(peer.get(), chunk.data(), chunk.size(), 0);
      ASSERT_GT(got, 0);
      reader.append(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
    for (auto& each : senders) each.join();
  });
  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(received.size(), size_t{THREADS * EACH});
  std::vector<bool> seen(THREADS * EACH, false);
  for (const AnswerFrame& answer : received) {
    ASSERT_LT(answer.id, THREADS * EACH);
    EXPECT_FALSE(seen[answer.id]) << "frame " << answer.id << " twice";
    seen[answer.id] = true;
    EXPECT_EQ(answer.body, body_of(answer.id)) << "frame " << answer.id;
  }
  sender->close();
  EXPECT_FALSE(sender->send(encode_answer(1, 200, "raw", "late")))
      << "nothing goes out after close";
}

// A peer that goes away: the send that finds out fails, and so does every one
// after it; the connection is shut down for its read side to end.
TEST(FrameSender, APeerThatLeftFailsTheSendAndShutsTheConnectionDown) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
  const UniqueFd ours(pair[0]);
  ::close(pair[1]);
  auto created = FrameSender::create(ours.get());
  ASSERT_TRUE(created) << created.error();
  const std::unique_ptr<FrameSender> sender = std::move(*created);
  EXPECT_FALSE(sender->send(encode_answer(1, 200, "json", "{}")));
  EXPECT_FALSE(sender->send(encode_answer(2, 200, "json", "{}")));
  char byte = 0;
  EXPECT_EQ(::recv(ours.get(), &byte, 1, MSG_DONTWAIT), 0) << "shut down: reads see the end";
}

// The UI end of page calls, against a peer that writes frames by hand: a call
// from no window of ours is refused on its connection, which goes on serving;
// a broken stream ends only its own connection.
class PageCallSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started =
        PageCallSocket::start(std::make_shared<WindowDirectory>(), dir_.path() + "/calls.sock");
    ASSERT_TRUE(started) << started.error();
    socket_ = std::move(*started);
  }

  int connect_peer() const { return gtk_test::connect_unix(socket_->path()); }

  // The next answer on `fd`; nullopt once the other end has closed.
  static std::optional<AnswerFrame> read_answer(int fd) {
    FrameReader reader(MAX_ANSWER_FRAME);
    std::array<char, 4096> chunk;
    while (true) {
      auto next = reader.next();
      if (!next) return std::nullopt;  // no frame stream
      if (*next) {
        auto answer = decode_answer(**next);
        return answer ? std::optional(*answer) : std::nullopt;
      }
      const ssize_t got = ::recv(fd, chunk.data(), chunk.size(), 0);
      if (got <= 0) return std::nullopt;
      reader.append(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
  }

  static void send_bytes(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  gtk_test::TempDir dir_{"page-call-socket"};
  std::unique_ptr<PageCallSocket> socket_;
};

TEST_F(PageCallSocketTest, ACallFromNoWindowIsRefusedAndTheConnectionServesTheNext) {
  std::vector<AnswerFrame> answers;
  gtk_test::serve_while([&] {
    const int fd = connect_peer();
    for (uint32_t id : {5u, 6u}) {
      send_bytes(fd, encode_call({id, 77, "http://127.0.0.1:1", "/echo", "{}"}).value());
      auto answer = read_answer(fd);
      ASSERT_TRUE(answer) << "the connection closed";
      answers.push_back(*answer);
    }
    ::close(fd);
  });
  ASSERT_EQ(answers.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(answers[i].id, 5 + i);
    EXPECT_EQ(answers[i].status, 403);
    EXPECT_EQ(answers[i].kind, "error");
    EXPECT_NE(answers[i].body.find("does not come from a window"), std::string::npos)
        << answers[i].body;
  }
}

TEST_F(PageCallSocketTest, ABrokenStreamEndsItsOwnConnectionOnly) {
  const std::string too_long = std::string("\xff\xff\xff\x7f", 4) + "x";
  const std::string cut_fields = std::string("\x03\x00\x00\x00", 4) + "abc";
  std::vector<bool> closed;
  gtk_test::serve_while([&] {
    const int bystander = connect_peer();
    for (const std::string& bad : {too_long, cut_fields}) {
      const int fd = connect_peer();
      send_bytes(fd, bad);
      closed.push_back(!read_answer(fd).has_value());
      ::close(fd);
    }
    send_bytes(bystander, encode_call({1, 2, "null", "/x", ""}).value());
    auto answer = read_answer(bystander);
    closed.push_back(!answer.has_value());
    ::close(bystander);
  });
  EXPECT_EQ(closed, (std::vector<bool>{true, true, false}));
  const std::string path = socket_->path();
  socket_.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "the socket goes with its server";
}

}  // namespace
}  // namespace platform::gtk
