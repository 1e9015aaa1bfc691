// The navigation guard between web process and UI process: the query format,
// which requests the web process asks about, and the UI side's socket.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/core/posix_io.hpp"
#include "platform/gtk/navigation_guard.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/navigation_query.hpp"
#include "platform/gtk/tests/helpers.hpp"
#include "platform/gtk/tests/support/child_process.hpp"
#include "platform/gtk/tests/support/socket_peer.hpp"
#include "platform/gtk/web_extension/guard_client.hpp"

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;
using gtk_test::self_exe;

// A query travels as one line of text. The test encodes it, strips the newline and expects the
// decoder to give back an equal query. It then covers input that either side must turn down.
TEST(NavigationQueries, RoundTripAndWhatIsNeverSentOrTaken) {
  // The second id is 2^64-1, the largest a 64-bit unsigned number holds, and its URI contains a
  // space. A decoder that split on every space would lose the "b".
  const NavigationQuery queries[] = {
      {7, RequestStep::First, "https://app.example/meetings?id=1#top"},
      {18446744073709551615u, RequestStep::Redirect, "http://127.0.0.1:8080/a b"},
  };
  for (const auto& query : queries) {
    auto line = encode_query(query);
    ASSERT_TRUE(line) << query.uri;
    ASSERT_TRUE(line->ends_with('\n'));
    // The newline only ends the line on the wire; decode_query takes the line without it.
    auto back = decode_query(std::string_view(*line).substr(0, line->size() - 1));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, query);
  }
  // Never sent: the UI process could not read them as one query.
  EXPECT_FALSE(encode_query({1, RequestStep::First, ""}));
  EXPECT_FALSE(encode_query({1, RequestStep::First, "https://a/\nhttps://b/"}));
  // The URI alone is MAX_QUERY_LINE + 10 characters, over the limit before the id and step are
  // added.
  EXPECT_FALSE(
      encode_query({1, RequestStep::First, "https://a/" + std::string(MAX_QUERY_LINE, 'x')}));

  // Most entries break one rule of "id step uri" each. The twenty nines overflow 64 bits, the
  // double space leaves an empty step, and the trailing carriage return must be refused, not
  // trimmed.
  const char* malformed[] = {"",
                             "F https://a/",
                             "x F https://a/",
                             "-1 F https://a/",
                             "99999999999999999999 F https://a/",
                             "1 X https://a/",
                             "1 F",
                             "1 F ",
                             "1 Fhttps://a/",
                             "1  F https://a/",
                             "1 F https://a/\r"};
  for (const char* line : malformed) EXPECT_FALSE(decode_query(line)) << '"' << line << '"';
}

// With no redirect, the request itself has to be the page's URI; for a redirect, the URI it came
// from has to be. So idp.example/login counts when it was redirected from the page, while the CDN
// script redirected from app.js does not.
TEST(NavigationQueries, OnlyTheMainFramesDocumentRequestsAreAskedAbout) {
  const std::string page = "https://app.example/next?x=1";
  struct Case {
    const char* what;
    std::string request, redirected_from, page_uri;
    // Empty means the web process does not ask about the request at all.
    std::optional<RequestStep> step;
  };
  // In the data: case the request equals the page URI, so only its scheme can rule it out.
  const Case cases[] = {
      {"the document the page is loading", page, "", page, RequestStep::First},
      {"a redirect of it", "https://idp.example/login", page, page, RequestStep::Redirect},
      {"a subresource", "https://app.example/app.js", "", page, std::nullopt},
      {"a subresource's redirect", "https://cdn.example/app.js", "https://app.example/app.js", page,
       std::nullopt},
      {"a frame's document", "https://other.example/embed", "", page, std::nullopt},
      {"a scheme that never reaches the network", "data:text/html,x", "", "data:text/html,x",
       std::nullopt},
      {"a page with no URI yet", page, "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(main_frame_step(c.request, c.redirected_from, c.page_uri), c.step) << c.what;
  }
}

TEST(PendingNavigationList, AQueryMatchesOneNavigationOfItsStepOnce) {
  PendingNavigations pending;
  pending.expect("https://a/1", RequestStep::First);
  pending.expect("https://a/2", RequestStep::Redirect);
  // The URI matches but the step does not. The failed take must leave the entry in place, since
  // the next line still takes it.
  EXPECT_FALSE(pending.take("https://a/1", RequestStep::Redirect));
  EXPECT_TRUE(pending.take("https://a/1", RequestStep::First));
  EXPECT_FALSE(pending.take("https://a/1", RequestStep::First)) << "taken once";
  EXPECT_TRUE(pending.take("https://a/2", RequestStep::Redirect));
  // Frames' navigations are never asked about; the oldest make room.
  pending.expect("https://a/old", RequestStep::First);
  // The list is empty before "old" goes in, so this loop brings it to CAPACITY + 1 entries and
  // exactly one must go: "old", while frame/0 stays.
  for (size_t i = 0; i < PendingNavigations::CAPACITY; ++i) {
    pending.expect("https://frame/" + std::to_string(i), RequestStep::First);
  }
  EXPECT_FALSE(pending.take("https://a/old", RequestStep::First));
  EXPECT_TRUE(pending.take("https://frame/0", RequestStep::First));
}

// A guard on the default main context, iterated by the test while a client
// thread asks.
class GuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = NavigationGuard::start([this](const NavigationQuery& query) {
      asked_.push_back(query);
      // Holds up the thread that serves the guard for longer than the 300 ms a client waits in the
      // late-answer test.
      if (query.uri.ends_with("/slow")) std::this_thread::sleep_for(700ms);
      return query.uri.find("/refused") == std::string::npos;
    });
    // A fatal failure in SetUp keeps the test body from running, so no test dereferences an empty
    // guard_.
    ASSERT_TRUE(started) << started.error();
    guard_ = std::move(*started);
  }

  // Bypasses GuardClient so a test can send bytes the client would never produce. The caller
  // closes the descriptor.
  int raw_connection() const { return gtk_test::connect_unix(guard_->socket_path()); }

  std::unique_ptr<NavigationGuard> guard_;
  std::vector<NavigationQuery> asked_;  // UI thread (this one)
};

TEST_F(GuardTest, AnswersEachQueryOfAConnectionInTurn) {
  struct stat info {};
  ASSERT_EQ(::stat(guard_->directory().c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "closed to other users";

  std::vector<GuardAnswer> answers;
  // ask() blocks until its answer comes, so it runs on the client thread while this one iterates
  // the context that produces the answer.
  gtk_test::serve_while([&] {
    GuardClient client(guard_->socket_path());
    answers.push_back(client.ask({3, RequestStep::First, "https://app.example/ok"}));
    answers.push_back(client.ask({3, RequestStep::Redirect, "https://app.example/refused"}));
    answers.push_back(client.ask({4, RequestStep::First, "https://app.example/ok2"}));
  });
  EXPECT_EQ(answers, (std::vector{GuardAnswer::Allow, GuardAnswer::Refuse, GuardAnswer::Allow}));
  const std::vector<NavigationQuery> expected = {
      {3, RequestStep::First, "https://app.example/ok"},
      {3, RequestStep::Redirect, "https://app.example/refused"},
      {4, RequestStep::First, "https://app.example/ok2"},
  };
  EXPECT_EQ(asked_, expected);

  // Copied first, because the guard that knows the path is gone after the reset.
  const std::string dir = guard_->directory();
  guard_.reset();
  EXPECT_FALSE(std::filesystem::exists(dir)) << "the socket and its directory go with the guard";
}

TEST_F(GuardTest, ABadQueryEndsItsConnectionAndTheClientStartsOver) {
  std::vector<char> replies;
  gtk_test::serve_while([&] {
    // One is a complete line that does not decode; the other reaches the length limit without ever
    // ending its line.
    for (const std::string& bad : {std::string("garbage\n"), std::string(MAX_QUERY_LINE, 'x')}) {
      int fd = raw_connection();
      // If the guard has already closed its end, MSG_NOSIGNAL makes send fail with an error where
      // SIGPIPE would kill the test process.
      ASSERT_EQ(::send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
      char reply = 0;
      // recv returns 0 only when the peer has closed. An answer byte would be recorded as itself
      // and an error as 0, and neither equals 'E'.
      replies.push_back(::recv(fd, &reply, 1, 0) == 0 ? 'E' : reply);  // E: closed
      ::close(fd);
    }
  });
  EXPECT_EQ(replies, (std::vector{'E', 'E'}));
  EXPECT_TRUE(asked_.empty());

  // A stranger's junk on a connection of its own changes nothing for others.
  gtk_test::serve_while([&] {
    int fd = raw_connection();
    (void)!::send(fd, "junk\n", 5, MSG_NOSIGNAL);
    ::close(fd);
    GuardClient client(guard_->socket_path());
    EXPECT_EQ(client.ask({1, RequestStep::First, "https://app.example/ok"}), GuardAnswer::Allow);
  });
}

TEST_F(GuardTest, AnAnswerTooLateIsNeverTakenForTheNextQuery) {
  std::vector<GuardAnswer> answers;
  gtk_test::serve_while([&] {
    GuardClient client(guard_->socket_path(), 300ms);
    // The judge takes longer than the client waits; its "allow" arrives late.
    answers.push_back(client.ask({1, RequestStep::First, "https://app.example/slow"}));
    // The client gives up at about 300 ms, the judge finishes at about 700 ms and this sleep ends
    // at about 900 ms. If the first query's Allow were read as the reply to the second, the result
    // would be Allow instead of Refuse.
    std::this_thread::sleep_for(600ms);  // the late answer is on its way by now
    answers.push_back(client.ask({1, RequestStep::First, "https://app.example/refused"}));
  });
  EXPECT_EQ(answers, (std::vector{GuardAnswer::Unanswered, GuardAnswer::Refuse}));

  // Once the guard is gone, nothing answers, and nothing waits for it either.
  const std::string path = guard_->socket_path();
  guard_.reset();
  // Runs on the test's own thread without serve_while, as no guard is left to iterate.
  GuardClient client(path);
  EXPECT_EQ(client.ask({1, RequestStep::First, "https://app.example/ok"}), GuardAnswer::Unanswered);
}

// Connecting and sending succeed through the kernel's backlog, so only the client's own time limit
// can end the wait for a reply.
TEST(GuardClientTest, GivesUpOnAGuardThatNeverAnswers) {
  gtk_test::TempDir dir("guard-silent");
  const std::string path = dir.path() + "/silent.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = unix_address(path).value();
  ASSERT_EQ(::bind(listener.get(), as_sockaddr(address), sizeof(address)), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);  // the kernel accepts; nobody reads
  GuardClient client(path, 300ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ask({1, RequestStep::First, "https://a/"}), GuardAnswer::Unanswered);
  // Ten times the client's limit, which leaves room for a slow machine and still catches an
  // endless wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(GuardTest, APeerOfAnotherUserIsNotAnswered) {
  // The "0" child stands for the guard's own user, which also holds only when the test runs as
  // root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
  // Opened up so that the credential check is all that stands in the way.
  ASSERT_EQ(::chmod(guard_->directory().c_str(), 0755), 0);
  // Connecting to a Unix socket needs write permission on it and search permission on its
  // directory. Without both changes the stranger would fail at connect and the credential check
  // would go untested.
  ASSERT_EQ(::chmod(guard_->socket_path().c_str(), 0777), 0);
  // An ASSERT inside the lambda leaves only the lambda. If a child never starts, its code stays
  // empty, equals no exit code, and the checks below fail.
  std::optional<int> stranger, own;
  gtk_test::serve_while([&] {
    for (auto [uid, code] : {std::pair{"65534", &stranger}, std::pair{"0", &own}}) {
      gtk_test::ChildOptions options;
      // Each asker is a separate process, because the kernel reports a peer's user per connecting
      // process.
      options.argv = {self_exe(), gtk_test::ASK_GUARD_AS_USER, uid, guard_->socket_path()};
      auto child = gtk_test::ChildProcess::start(options);
      ASSERT_TRUE(child);
      *code = child->wait(20s);
    }
  });
  EXPECT_EQ(stranger, gtk_test::EXIT_FAILED);
  EXPECT_EQ(own, gtk_test::EXIT_SECONDARY);
  ASSERT_EQ(asked_.size(), 1u) << "only our own user's query reached the judge";
}

}  // namespace
}  // namespace platform::gtk
