// One copy per identifier, with real second copies (this binary started again)
// and hand-made clients for what a well-behaved copy never sends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <glib.h>

#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/instance_message.hpp"
#include "platform/core/plugins.hpp"
#include "platform/core/single_instance_client.hpp"
#include "platform/core/single_instance_posix.hpp"
#include "platform/core/unique_fd.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/tests/helpers.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/tests/support/desktop_session.hpp"
#include "platform/tests/support/instance_inbox.hpp"

namespace gtk_test {
namespace {

using namespace std::chrono_literals;
using platform::InstanceRole;
using platform::SecondInstance;

using platform::test_support::framed;
using platform::test_support::Inbox;
using platform::test_support::unique_identifier;

// Throws when no path can be worked out, which ends the calling test.
std::string socket_of(const std::string& identifier) {
  return platform::instance::instance_paths_for(identifier).value().socket;
}

// As with run_self's result in the process tests, an empty `code` covers a copy that never
// started.
struct CopyResult {
  std::optional<int> code;
  std::string errors;
};

// Blocks the calling thread until the copy ends or 15 s pass. A primary held by the test in this
// same process must therefore answer from some other thread, as no main loop runs here meanwhile.
CopyResult run_copy(std::vector<std::string> args, const std::string& cwd = "/") {
  TempDir logs("si-copy");
  ChildOptions options;
  options.argv = std::move(args);
  options.cwd = cwd;
  options.stderr_path = logs.path() + "/stderr";
  auto child = ChildProcess::start(options);
  if (!child) return {std::nullopt, "cannot start"};
  CopyResult result{child->wait(15s), ""};
  result.errors = read_file(options.stderr_path);
  return result;
}

// The extras come after the mode and the identifier, so the copy's full command line is {program,
// SECOND_COPY, identifier, extras...} and a test can recognise its own extra with `args.back()`.
CopyResult second_copy(const std::string& identifier, std::vector<std::string> extra = {},
                       const std::string& cwd = "/") {
  std::vector<std::string> args{self_exe(), SECOND_COPY, identifier};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_copy(std::move(args), cwd);
}

TEST(SingleInstance, ASecondCopyHandsItsArgumentsAndDirectoryToTheFirst) {
  const auto id = unique_identifier("forward");
  Inbox inbox;
  auto primary = platform::gtk::make_gtk_backend();
  ASSERT_EQ(primary->acquire_single_instance(id, inbox.sink()).value(), InstanceRole::Primary);
  TempDir cwd("si-cwd");
  // A URL with '&' and '=', non-ASCII text with spaces, and an empty last argument: each has to
  // arrive unchanged and as a separate element.
  auto copy = second_copy(
      id, {"example-notes://auth/callback?code=abc&state=1", "日本語 の 引数", ""}, cwd.path());
  EXPECT_EQ(copy.code, EXIT_SECONDARY) << copy.errors;
  // The copy has already exited, but its message may reach the inbox slightly later, hence a wait
  // instead of a plain read.
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got);
  // The program path and the mode arguments belong to the message too, not just the extras.
  const std::vector<std::string> expected{
      self_exe(),       SECOND_COPY, id, "example-notes://auth/callback?code=abc&state=1",
      "日本語 の 引数", ""};
  EXPECT_EQ(got->args, expected);
  EXPECT_EQ(got->cwd, cwd.path());
}

TEST(SingleInstance, ASecondAcquireInTheSameProcessIsASecondary) {
  const auto id = unique_identifier("same-process");
  Inbox inbox;
  auto first = platform::gtk::make_gtk_backend();
  auto second = platform::gtk::make_gtk_backend();
  ASSERT_EQ(first->acquire_single_instance(id, inbox.sink()).value(), InstanceRole::Primary);
  // The secondary's own callback must stay silent; the message goes to the first backend's inbox.
  ASSERT_EQ(second->acquire_single_instance(id, [](SecondInstance) { ADD_FAILURE(); }).value(),
            InstanceRole::Secondary);
  auto got = inbox.wait(1, 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args, second->process_args());
  // Asking again on the backend that already holds the role is an error, not a second Primary or a
  // Secondary.
  EXPECT_FALSE(first->acquire_single_instance(id, inbox.sink())) << "already the primary";
}

TEST(SingleInstance, TheSocketOfACrashedCopyIsReplaced) {
  const auto id = unique_identifier("crashed");
  TempDir logs("si-holder");
  ChildOptions options;
  // This mode prints "primary" once it holds the role, which the loop below looks for.
  options.argv = {self_exe(), HOLD_PRIMARY, id};
  options.stdout_path = logs.path() + "/stdout";
  auto holder = ChildProcess::start(options);
  ASSERT_TRUE(holder);
  // Bounds the polling, so a holder that never gets the role fails the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_file(options.stdout_path).find("primary") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The loop ends on success and on timeout alike; this read tells them apart.
  ASSERT_NE(read_file(options.stdout_path).find("primary"), std::string::npos);
  ::kill(holder->pid(), SIGKILL);  // no chance to clean up
  // The killed process must be gone before the role is claimed again, or the new backend could
  // still meet a live primary.
  holder->wait(5s);
  const std::string socket = socket_of(id);
  // Without a leftover file the rest would only test an ordinary first start.
  ASSERT_TRUE(std::filesystem::exists(socket)) << "a crash leaves the socket file";

  Inbox inbox;
  auto primary = platform::gtk::make_gtk_backend();
  auto role = primary->acquire_single_instance(id, inbox.sink());
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, InstanceRole::Primary);
  // Being told Primary is not enough: a real copy shows that the replaced socket is listened on.
  auto copy = second_copy(id, {"after-crash"});
  EXPECT_EQ(copy.code, EXIT_SECONDARY) << copy.errors;
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args.back(), "after-crash");
}

TEST(SingleInstance, ThePrimaryRemovesItsSocketWhenItEnds) {
  const auto id = unique_identifier("ends");
  const std::string socket = socket_of(id);
  {
    // Lives only to the end of this block, so the checks after it see the state once the backend
    // is destroyed.
    auto primary = platform::gtk::make_gtk_backend();
    ASSERT_EQ(primary->acquire_single_instance(id, [](SecondInstance) {}).value(),
              InstanceRole::Primary);
    EXPECT_TRUE(std::filesystem::exists(socket));
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(socket));
  // Claiming the same identifier again shows that nothing else of the first claim is left behind
  // either.
  auto next = platform::gtk::make_gtk_backend();
  EXPECT_EQ(next->acquire_single_instance(id, [](SecondInstance) {}).value(),
            InstanceRole::Primary);
}

// Returns an empty descriptor when nobody accepts the connection; the callers assert on that.
platform::UniqueFd connect_to(const std::string& path) {
  // Close-on-exec keeps the connection out of the copies that the tests start later, which would
  // otherwise hold it open.
  platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The extra byte is the terminator. The path must fit `sun_path` with it, 108 bytes on Linux.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return {};
  // A recv on this socket gives up after 4 s, so a primary that neither answers nor closes cannot
  // hang the test.
  timeval limit{4, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return fd;
}

TEST(SingleInstance, BadMessagesAreDroppedAndThePrimaryKeepsServing) {
  const auto id = unique_identifier("bad");
  Inbox inbox;
  auto primary = platform::gtk::make_gtk_backend();
  ASSERT_EQ(primary->acquire_single_instance(id, inbox.sink()).value(), InstanceRole::Primary);
  const std::string socket = socket_of(id);
  // One byte more than the largest message allowed, to test the limit at its edge.
  const std::string big(platform::MAX_INSTANCE_MESSAGE + 1, 'a');
  // The first argument of `framed` is the length announced, which need not be true. 9 and 13 match
  // their texts (12 characters plus the newline), so those fail on content alone, while 100
  // announces far more than the 9 bytes that follow. The explicit size 2 keeps the zero bytes,
  // which a plain literal would lose.
  const std::pair<const char*, std::string> cases[] = {
      {"a length of 4 GiB", framed(0xffffffffu, "")},
      {"one byte over the limit", framed(static_cast<uint32_t>(big.size()), big)},
      {"not JSON", framed(9, "not json!")},
      {"JSON of the wrong shape", framed(13, R"({"args":"x"})"
                                             "\n")},
      {"a message cut short", framed(100, R"({"args":[)")},
      {"only half a length", std::string("\0\0", 2)},
      {"nothing at all (the read times out)", ""},
  };
  for (const auto& [name, bytes] : cases) {
    auto fd = connect_to(socket);
    ASSERT_TRUE(fd) << name;
    // The primary may hang up before a large message is fully written. MSG_NOSIGNAL turns that
    // into an error return instead of a SIGPIPE that would end the whole test program.
    if (!bytes.empty()) ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // All but the last give up writing; the last keeps the line open and says nothing.
    if (!bytes.empty()) ::shutdown(fd.get(), SHUT_WR);
    char answer = 0;
    // 0 means the primary closed the connection, -1 a reset or the 4 s limit. Only a received byte
    // would count as an acknowledgement.
    EXPECT_LE(::recv(fd.get(), &answer, 1, 0), 0) << "no acknowledgement for " << name;
  }
  // Checked before the real copy is sent, so that its message cannot be mistaken for an accepted
  // bad one.
  EXPECT_EQ(inbox.size(), 0u);
  auto copy = second_copy(id, {"still-served"});
  EXPECT_EQ(copy.code, EXIT_SECONDARY) << copy.errors;
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->args.back(), "still-served");
}

TEST(SingleInstance, ARealCopyIsHeardWhileTwoHundredSilentClientsAreConnected) {
  const auto id = unique_identifier("flood");
  Inbox inbox;
  auto primary = platform::gtk::make_gtk_backend();
  ASSERT_EQ(primary->acquire_single_instance(id, inbox.sink()).value(), InstanceRole::Primary);
  const std::string socket = socket_of(id);
  // Keeps the connections open until the test ends; a descriptor that went out of scope would
  // close and free its place at the primary.
  std::vector<platform::UniqueFd> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(connect_to(socket));
    ASSERT_TRUE(silent.back()) << "silent client " << i;
  }
  // Started only after all 200 are connected, so it has to get past them within run_copy's 15 s.
  auto copy = second_copy(id, {"talvoro://callback?code=X"});
  EXPECT_EQ(copy.code, EXIT_SECONDARY) << copy.errors;
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got) << "waited 10 s for the real copy's arguments";
  EXPECT_EQ(got->args.back(), "talvoro://callback?code=X");
}

// Timer callback that ends the run of the backend passed as its data; the return value makes it
// fire once.
gboolean give_up(gpointer backend) {
  static_cast<platform::Backend*>(backend)->quit();
  return G_SOURCE_REMOVE;
}

// A source of the default main context that goes with its owner: one left
// behind would fire in the loop of a later test, long after its data is gone.
struct SourceDestroy {
  void operator()(GSource* source) const {
    // Destroying takes the source out of its context, and the unref then gives up the reference
    // held since creation. Both are needed, and a source that already fired and removed itself can
    // be destroyed again without effect.
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using OwnedSource = std::unique_ptr<GSource, SourceDestroy>;

TEST(SingleInstance, ACallbackForwardedWhileTheFirstCopyStartsReachesItsListener) {
  const auto id = unique_identifier("starting");
  platform::Context context;
  context.identifier = id;
  context.plugins = platform::Json::parse(R"({"deep-link":{"desktop":{"schemes":["talvoro"]}}})");
  std::vector<std::string> log;  // UI thread only
  std::shared_ptr<platform::Backend> backend = platform::gtk::make_gtk_backend();
  OwnedSource deadline;  // after the backend: gone first
  platform::Builder builder;
  builder
      .plugin(platform::single_instance_plugin(
          [&log](const platform::AppHandle& app, std::vector<std::string> args, std::string) {
            // The last argument is the extra given to the copy. Exiting here ends the run as soon
            // as the message arrives, well before the timer.
            log.push_back("second: " + args.back());
            app.exit();
          }))
      .plugin(platform::deep_link_plugin())
      .setup([&](const platform::AppHandle& app) -> std::expected<void, std::string> {
        // The copy is acknowledged and gone before this copy listens.
        auto copy = second_copy(id, {"talvoro://callback?code=X"});
        EXPECT_EQ(copy.code, EXIT_SECONDARY) << copy.errors;
        // Registered only after the copy has exited, so whatever it sent must have been kept until
        // now.
        app.listen(std::string(platform::DEEP_LINK_EVENT), [&log](const platform::Json& payload) {
          log.push_back("deep-link: " + payload.dump());
        });
        // Written before setup returns; finding it ahead of "second: ..." in the log proves the
        // message was held back and not delivered during startup.
        log.push_back("listening");
        // Ends the run if the held copy never arrives; the log then says so.
        deadline.reset(g_timeout_source_new_seconds(20));
        // The timer gets a plain pointer, which stays valid because `deadline` is destroyed before
        // `backend`.
        g_source_set_callback(deadline.get(), give_up, backend.get(), nullptr);
        // A null context means the default one, which the backend's loop runs.
        g_source_attach(deadline.get(), nullptr);
        return {};
      });
  // Shares the backend instead of giving it away, so the pointer held by the timer outlives the
  // run.
  auto ran = builder.run(std::move(context), backend);
  ASSERT_TRUE(ran) << ran.error();
  // The copy's command line is this test program's, so no deep link is
  // announced (that takes a lone link); its arguments wait for the listener.
  EXPECT_EQ(log, (std::vector<std::string>{"listening", "second: talvoro://callback?code=X"}))
      << "waited at most 20 s for the copy heard at start";
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a copy as another user";
  // A runtime directory others may enter, and a socket they may connect to: the
  // credential check is then all that stands between them and the primary.
  TempDir runtime("si-open-runtime");
  ::chmod(runtime.path().c_str(), 0755);
  // Kept as a copy, since the setenv below may overwrite the memory that getenv points to.
  const std::string saved = std::getenv("XDG_RUNTIME_DIR");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const auto id = unique_identifier("other-user");
  Inbox inbox;
  auto primary = platform::gtk::make_gtk_backend();
  ASSERT_EQ(primary->acquire_single_instance(id, inbox.sink()).value(), InstanceRole::Primary);
  // Asked for while the variable still names the open directory, as it did when the primary
  // claimed its role.
  const std::string socket = socket_of(id);
  ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  // The socket is created for its owner only; without this the kernel would turn the stranger away
  // before any credential check.
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);

  auto stranger = run_copy({self_exe(), SEND_AS_USER, "65534", socket});
  EXPECT_EQ(stranger.code, EXIT_FAILED);
  // Each side checks the other: the stranger will not hand its arguments to
  // our copy, and our copy would not take them.
  EXPECT_NE(stranger.errors.find("runs as another user"), std::string::npos) << stranger.errors;
  // The same sender mode with our own user id goes through, so the refusal above was about the
  // user and not about the mode or the widened permissions.
  auto own = run_copy({self_exe(), SEND_AS_USER, "0", socket});
  EXPECT_EQ(own.code, EXIT_SECONDARY) << own.errors;
  ASSERT_TRUE(inbox.wait(1, 10s));
  // Counted after the accepted message has arrived, so a message from the stranger would make it
  // two.
  EXPECT_EQ(inbox.size(), 1u) << "only our own user's copy got through";
}

TEST(SingleInstance, ASecondCopyGivesUpOnAPrimaryThatNeverAnswers) {
  TempDir dir("si-silent");
  const std::string path = dir.path() + "/silent.sock";
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // A connect succeeds as soon as the connection is queued, so the sender gets as far as waiting
  // for an answer.
  ASSERT_EQ(::listen(listener.get(), 4), 0);  // the kernel accepts; nobody reads
  const auto started = std::chrono::steady_clock::now();
  // The message is one argument, "a", and the directory "/"; 300 ms is the time allowed for the
  // answer.
  auto sent = platform::instance::forward_to_primary(path, {{"a"}, "/"}, 300ms);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("did not answer"), std::string::npos) << sent.error();
  // Well above 300 ms to allow for a slow machine, yet short enough to show that the limit is
  // obeyed.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  // No socket file exists at this path, so this is the other failure, and its message must differ
  // from that of a silent primary.
  auto nobody =
      platform::instance::forward_to_primary(dir.path() + "/none.sock", {{"a"}, "/"}, 200ms);
  ASSERT_FALSE(nobody);
  EXPECT_NE(nobody.error().find("does not listen"), std::string::npos) << nobody.error();
}

}  // namespace
}  // namespace gtk_test
