// Single instance over the operating system's own transport (a Unix socket or
// a named pipe): the hand-over, what a primary drops, stalled and flooding
// clients, and copies heard while the first copy is still starting.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#endif

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/builder.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/instance_message.hpp"
#include "platform/core/plugins.hpp"
#include "platform/core/single_instance.hpp"
#include "platform/core/single_instance_client.hpp"
#include "platform/core/single_instance_server.hpp"
#include "platform/core/single_instance_stream.hpp"
#include "platform/headless/headless.hpp"
#include "platform/tests/support/instance_inbox.hpp"
#ifndef _WIN32
#include "platform/core/single_instance_posix.hpp"
#endif

namespace platform::instance {
namespace {

using namespace std::chrono_literals;

using test_support::framed;
using test_support::Inbox;
using test_support::unique_identifier;

// An empty server means the start failed; tests assert on it before they use the address.
struct Primary {
  std::string address;
  std::unique_ptr<InstanceServer> server;
};

// Claims the role and hands the listener over to a running server. It only notes failures, since
// ASSERT cannot be used in a function that returns a value, and then returns an empty Primary.
// Callers declare the inbox before the Primary, so the inbox outlives the server that delivers
// into it.
Primary start_primary(const std::string& identifier, Inbox& inbox, ServerLimits limits = {}) {
  auto placement = claim_placement(identifier);
  EXPECT_TRUE(placement) << placement.error();
  if (!placement || !placement->listener) return {};
  auto server = InstanceServer::start(std::move(placement->listener), inbox.sink(), limits);
  EXPECT_TRUE(server) << server.error();
  if (!server) return {};
  return Primary{placement->address, std::move(*server)};
}

// Connects and sends nothing, so a test decides which bytes the primary gets to see, if any.
// Returns null after a failed connect.
std::unique_ptr<Stream> raw_client(const std::string& address) {
  auto stream = connect_to_primary(address, Clock::now() + 10s);
  EXPECT_TRUE(stream) << stream.error();
  return stream ? std::move(*stream) : nullptr;
}

// What the client sees next: the acknowledgement (Done), or the primary
// hanging up (Closed); TimedOut when the primary still holds the connection.
IoStatus answer_of(Stream& stream, std::chrono::milliseconds limit) {
  // Only the arrival of one byte matters here; its value is not looked at.
  char answer = 0;
  return stream.read_exact(std::span(&answer, 1), Clock::now() + limit);
}

TEST(SingleInstanceMessage, TakesOnlyArgsOfStringsAndACwd) {
  // Both members are required and nothing is converted: a number among the args or as cwd refuses
  // the whole message. Empty args and an empty cwd are accepted. The last object lacks its closing
  // brace.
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
  for (const auto& [text, ok] : cases) {
    EXPECT_EQ(decode_instance_payload(text).has_value(), ok) << text;
  }

  SecondInstance second{{"/bin/app", "\xE6\x97\xA5 x", std::string("bad\xff")}, "/tmp"};
  auto message = encode_instance_message(second);
  ASSERT_TRUE(message);
  std::array<unsigned char, 4> header{};
  std::memcpy(header.data(), message->data(), 4);
  // The 4-byte header counts only the payload behind it, not itself, hence the subtraction.
  ASSERT_EQ(decode_instance_length(header), message->size() - 4);
  auto back = decode_instance_message(*message);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->args[1], second.args[1]);
  // The byte 0xff cannot occur in UTF-8, which JSON text needs. It comes back as EF BF BD, the
  // encoding of the replacement character U+FFFD, and the rest of the argument is kept.
  EXPECT_EQ(back->args[2], "bad\xEF\xBF\xBD");  // replaced, not dropped
  EXPECT_EQ(back->cwd, "/tmp");
  // The argument alone already fills the limit, so the JSON around it takes the message over.
  // Encoding fails rather than cutting anything off.
  EXPECT_FALSE(encode_instance_message({{std::string(MAX_INSTANCE_MESSAGE, 'a')}, "/"}));
}

TEST(SingleInstanceMessage, AFrameIsExactlyOneLengthAndThatManyBytes) {
  const std::string good = R"({"args":["a"],"cwd":"/"})";
  const auto size = static_cast<uint32_t>(good.size());
  // The good payload is 24 bytes long. Announcing 24 and sending 23 is an incomplete message;
  // sending 26 leaves bytes over. In the last row the length is raised to 27 to cover the extra
  // bytes, so the framing is right and it is the JSON check that refuses the NUL.
  const std::pair<const char*, std::string> refused[] = {
      {"no complete length", std::string("\0\0", 2)},
      {"longer than the limit", framed(0xffffffffu, "")},
      {"longer than the limit", framed(static_cast<uint32_t>(MAX_INSTANCE_MESSAGE + 1), "")},
      {"no complete message", framed(size, good.substr(1))},
      {"bytes after the message", framed(size, good + "{}")},
      {"bytes after the message", framed(size, good + std::string(1, '\0'))},
      {"not JSON", framed(size + 3, good + std::string("\0{}", 3))},
  };
  for (const auto& [why, bytes] : refused) {
    auto decoded = decode_instance_message(bytes);
    ASSERT_FALSE(decoded) << why;
    EXPECT_EQ(decoded.error(), why);
  }
  EXPECT_TRUE(decode_instance_message(framed(size, good)));
}

TEST(SingleInstance, ALaterCopyHandsItsArgumentsAndDirectoryToTheFirst) {
  const auto id = unique_identifier("forward");
  Inbox inbox;
  SingleInstance first;
  SingleInstance later;
  ASSERT_EQ(first.acquire(id, {{"prog"}, "/"}, inbox.sink()).value(), InstanceRole::Primary);
  // Holds what a hand-over could easily spoil: URL characters, spaces, non-ASCII text and an empty
  // last argument, which must still arrive as an argument.
  const SecondInstance self{
      {"prog", "example-notes://auth/callback?code=abc&state=1", "日本語 の 引数", ""},
      "/home/u/デスクトップ"};
  // This sink must not run: a secondary only sends, and the message belongs to the first copy's
  // inbox.
  auto role = later.acquire(id, self, [](SecondInstance) { ADD_FAILURE(); });
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, InstanceRole::Secondary);
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got) << "waited 10 s for the hand-over";
  EXPECT_EQ(got->args, self.args);
  EXPECT_EQ(got->cwd, self.cwd);
  // Asking again on an object that already holds the role is an error, not a second Primary
  // result.
  EXPECT_FALSE(first.acquire(id, {{"prog"}, "/"}, inbox.sink())) << "already the primary";

  // Without this the next copy would find the first one still listening and become its secondary.
  first.release();
  SingleInstance next;
  auto again = next.acquire(id, {{"prog"}, "/"}, [](SecondInstance) {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, InstanceRole::Primary) << "the role is free once the first let it go";
}

TEST(SingleInstance, BadMessagesAreDroppedAndThePrimaryKeepsServing) {
  Inbox inbox;
  // The short read limit is what ends the cases that send less than they announce: the message cut
  // short, the half length and the empty one. The primary cannot tell those from a slow sender
  // until the time is up.
  auto primary = start_primary(unique_identifier("bad"), inbox, {.read_timeout = 300ms});
  ASSERT_TRUE(primary.server);
  const std::string big(MAX_INSTANCE_MESSAGE + 1, 'a');
  const std::pair<const char*, std::string> cases[] = {
      {"a length of 4 GiB", framed(0xffffffffu, "")},
      {"one byte over the limit", framed(static_cast<uint32_t>(big.size()), big)},
      {"not JSON", framed(9, "not json!")},
      {"JSON of the wrong shape", framed(13, R"({"args":"x"})"
                                             "\n")},
      {"a message cut short (the sender stalls)", framed(100, R"({"args":[)")},
      {"only half a length", std::string("\0\0", 2)},
      {"nothing at all", ""},
  };
  for (const auto& [name, bytes] : cases) {
    // Every case gets a connection of its own, because the primary hangs up after a bad message.
    auto client = raw_client(primary.address);
    ASSERT_TRUE(client) << name;
    // An over-long message may be refused before all of it is written.
    (void)client->write_all(bytes, Clock::now() + 10s);
    // The 10 s are only an upper bound. The primary should hang up after 300 ms at the latest, and
    // a client still connected at the end would give TimedOut and fail the check.
    EXPECT_EQ(answer_of(*client, 10s), IoStatus::Closed) << "no acknowledgement for " << name;
  }
  EXPECT_EQ(inbox.size(), 0u);
  // Goes through the ordinary client path and waits for the acknowledgement, so it proves that the
  // server outlived all the cases above.
  auto sent = forward_to_primary(primary.address, {{"prog", "still-served"}, "/"});
  ASSERT_TRUE(sent) << sent.error();
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got) << "waited 10 s for the copy after the bad ones";
  EXPECT_EQ(got->args.back(), "still-served");
}

TEST(SingleInstance, ARealCopyIsHeardWhileTwoHundredSilentClientsAreConnected) {
  Inbox inbox;
  auto primary = start_primary(unique_identifier("flood"), inbox);
  ASSERT_TRUE(primary.server);
  // Holds the streams so that their connections stay open while the real copy sends; destroying
  // them would free the places again.
  std::vector<std::unique_ptr<Stream>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(raw_client(primary.address));
    ASSERT_TRUE(silent.back()) << "silent client " << i;
  }
  // Its own time limit, the one a real copy has.
  auto sent = forward_to_primary(primary.address, {{"prog", "talvoro://callback?code=X"}, "/"});
  ASSERT_TRUE(sent) << sent.error();
  auto got = inbox.wait(1, 10s);
  ASSERT_TRUE(got) << "waited 10 s for the real copy";
  EXPECT_EQ(got->args.back(), "talvoro://callback?code=X");
}

TEST(SingleInstance, AtTheConnectionLimitTheOldestIsLetGo) {
  Inbox inbox;
  // A read limit far beyond the test: only the bound can close a connection.
  auto primary = start_primary(unique_identifier("bound"), inbox,
                               {.read_timeout = 600s, .max_connections = 4});
  ASSERT_TRUE(primary.server);
  std::vector<std::unique_ptr<Stream>> silent;
  for (int i = 0; i < 10; ++i) {
    silent.push_back(raw_client(primary.address));
    ASSERT_TRUE(silent.back());
  }
  // The server takes each connection in turn; the newest ones are still held.
  for (int i = 0; i < 6; ++i) {
    // Ten clients against a limit of four: each of the last six pushes out the oldest one left, so
    // 0 to 5 are closed and 6 to 9 remain. The generous wait allows for the server catching up on
    // its own thread.
    EXPECT_EQ(answer_of(*silent[i], 20s), IoStatus::Closed) << "silent client " << i;
  }
  auto sent = forward_to_primary(primary.address, {{"prog", "heard"}, "/"});
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(inbox.wait(1, 10s)) << "waited 10 s for the real copy";
  // The real copy needed a place as well while four were taken, so client 6, by then the oldest,
  // had to go.
  EXPECT_EQ(answer_of(*silent[6], 20s), IoStatus::Closed) << "let go for the real copy";
  for (int i = 7; i < 10; ++i) {
    // Here running out of time is the expected result, so each check lasts its full limit. That is
    // why it is 200 ms and not the 20 s used above.
    EXPECT_EQ(answer_of(*silent[i], 200ms), IoStatus::TimedOut) << "silent client " << i;
  }
}

// Streams whose peer is never one of ours.
class StrangerStream final : public Stream {
 public:
  explicit StrangerStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}
  IoStatus read_exact(std::span<char> out, Clock::time_point deadline) override {
    return inner_->read_exact(out, deadline);
  }
  IoStatus write_all(std::string_view data, Clock::time_point deadline) override {
    return inner_->write_all(data, deadline);
  }
  std::expected<void, std::string> check_peer() override {
    ++checked;
    return std::unexpected(std::string("runs as another user"));
  }
  void abort() override { inner_->abort(); }
  // Static because the server owns the streams and the test has no way to reach one; atomic
  // because the check need not run on the test's thread.
  static inline std::atomic<int> checked{0};

 private:
  std::unique_ptr<Stream> inner_;
};

class StrangerListener final : public Listener {
 public:
  explicit StrangerListener(std::unique_ptr<Listener> inner) : inner_(std::move(inner)) {}
  std::expected<std::unique_ptr<Stream>, std::string> accept() override {
    auto next = inner_->accept();
    // An error and an empty stream are both handed on as they are. Wrapping an empty stream would
    // produce one that looks usable but forwards its calls to null.
    if (!next || !*next) return next;
    return std::make_unique<StrangerStream>(std::move(*next));
  }
  // Must reach the real listener, since that is the one accept() above waits on.
  void stop() override { inner_->stop(); }

 private:
  std::unique_ptr<Listener> inner_;
};

TEST(SingleInstance, ASenderThatFailsThePeerCheckIsNotHeard) {
  auto placement = claim_placement(unique_identifier("stranger"));
  ASSERT_TRUE(placement && placement->listener);
  Inbox inbox;
  // Only the listener is swapped; the server and the client below are the real ones, so the
  // failing peer check is the one difference from a normal hand-over.
  auto server = InstanceServer::start(
      std::make_unique<StrangerListener>(std::move(placement->listener)), inbox.sink());
  ASSERT_TRUE(server) << server.error();
  auto sent = forward_to_primary(placement->address, {{"prog", "talvoro://callback?code=X"}, "/"});
  ASSERT_FALSE(sent) << "no acknowledgement for a stranger";
  EXPECT_NE(sent.error().find("refused"), std::string::npos) << sent.error();
  // Exactly one connection was made and checked once. Together with the empty inbox this shows
  // that the message was dropped because of the check.
  EXPECT_EQ(StrangerStream::checked.load(), 1);
  EXPECT_EQ(inbox.size(), 0u);
}

TEST(SingleInstance, ALaterCopyGivesUpOnAPrimaryThatNeverAnswers) {
  // The role taken, nobody serving: the connection is made, nothing answers.
  auto placement = claim_placement(unique_identifier("silent-primary"));
  ASSERT_TRUE(placement && placement->listener);
  auto sent = forward_to_primary(placement->address, {{"a"}, "/"}, 300ms);
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().find("did not answer"), std::string::npos) << sent.error();
  // At this address there is not even a listener. The error differs from the one above, so a
  // primary that hangs can be told from one that is absent.
  auto nobody = forward_to_primary(placement->address + ".none", {{"a"}, "/"}, 200ms);
  ASSERT_FALSE(nobody);
  EXPECT_NE(nobody.error().find("does not listen"), std::string::npos) << nobody.error();
}

TEST(SingleInstancePlugin, CopiesHeardWhileTheFirstStartsReachItsListenerInOrder) {
  auto system = std::make_shared<headless::System>();
  auto backend = std::make_shared<headless::HeadlessBackend>(
      system, std::vector<std::string>{"prog"}, "/work");
  Context context;
  const std::string identifier = unique_identifier("starting");
  // The same identifier goes into the context and into the claims below; that is what makes the
  // copies find this application.
  context.identifier = identifier;
  context.plugins = Json::parse(R"({"deep-link": {"desktop": {"schemes": ["example"]}}})");
  std::vector<std::string> log;  // UI thread only
  // Only the address of this variable is used. It is not the backend's, so the system takes the
  // claims for those of another copy.
  const int copy = 0;            // who the copies are, to the headless system
  Builder builder;
  builder
      .plugin(single_instance_plugin(
          [&log](const AppHandle& app, std::vector<std::string> args, std::string cwd) {
            log.push_back("second:" + args.back() + ":" + cwd);
            // Ends the run once the last expected copy is heard; otherwise builder.run would not
            // return to the test.
            if (args.back() == "example://two") app.exit();
          }))
      .plugin(deep_link_plugin())
      .setup([&](const AppHandle& app) -> std::expected<void, std::string> {
        // Both are acknowledged before the listener below exists.
        EXPECT_FALSE(
            system->claim_or_forward(identifier, &copy, {}, {{"prog", "example://one"}, "/a"}));
        // False means the role was not claimed and the message went to the first copy instead. The
        // callback is left empty because this copy does not become the primary.
        EXPECT_FALSE(
            system->claim_or_forward(identifier, &copy, {}, {{"prog", "example://two"}, "/b"}));
        app.listen(std::string(DEEP_LINK_EVENT),
                   [&log](const Json& payload) { log.push_back("event:" + payload.dump()); });
        log.push_back("listening");
        return {};
      });
  auto ran = builder.run(std::move(context), backend);
  ASSERT_TRUE(ran) << ran.error();
  // "listening" comes first although both copies were sent before it was logged: their messages
  // are held until setup is done. Then each copy is handled completely before the next, its
  // deep-link event ahead of the single-instance callback.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "listening",
                     R"(event:["example://one"])",
                     "second:example://one:/a",
                     R"(event:["example://two"])",
                     "second:example://two:/b",
                 }));
}

#ifndef _WIN32
class TempDir {
 public:
  explicit TempDir(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and it creates the
    // directory with mode 0700. If it fails, path_ stays empty.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SingleInstanceName, KeepsSafeNamesAndKeepsDistinctIdentifiersDistinct) {
  EXPECT_EQ(instance_name("jp.example.notes"), "jp.example.notes");
  // Replacing the slash with an underscore alone would give both the same name, and two different
  // programs would then share one socket.
  EXPECT_NE(instance_name("a/b"), instance_name("a_b"));
  EXPECT_EQ(instance_name("a/b").find('/'), std::string::npos);
  EXPECT_EQ(instance_name("../x").find('/'), std::string::npos);
  const std::string long_id(300, 'x');
  EXPECT_LE(instance_name(long_id).size(), 64u);
  // Both identifiers agree in their first 300 characters, so cutting them to 64 would make them
  // equal. The name has to depend on the whole identifier.
  EXPECT_NE(instance_name(long_id), instance_name(long_id + "y"));
}

TEST(SingleInstanceLocation, UsesOnlyARuntimeDirectoryThatIsOurs) {
  TempDir dir("instance-location");
  const uid_t me = ::geteuid();
  // The process id keeps test runs going on at the same time from sharing a fallback directory.
  const std::string id = "jp.example.location-" + std::to_string(::getpid());
  const std::string fallback = "/tmp/" + instance_name(id) + "-" + std::to_string(me);
  // A directory left by an earlier run could have the wrong mode and change the result, so each
  // case starts without one.
  std::filesystem::remove_all(fallback);

  auto ours = instance_paths(id, dir.path(), me);
  ASSERT_TRUE(ours) << ours.error();
  EXPECT_EQ(ours->socket, dir.path() + "/" + instance_name(id) + ".sock");

  ::chmod(dir.path().c_str(), 0777);  // others could swap the socket
  auto open_dir = instance_paths(id, dir.path(), me);
  // An unsuitable runtime directory is not an error: the call succeeds with the fallback in /tmp,
  // which it creates itself.
  ASSERT_TRUE(open_dir) << open_dir.error();
  EXPECT_EQ(open_dir->dir, fallback);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link would not pass for its target.
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::filesystem::remove_all(fallback);

  for (const char* unusable : {"", "relative/dir", "/nonexistent/dir"}) {
    auto paths = instance_paths(id, unusable, me);
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->dir, fallback) << unusable;
    // Removed after each round so that the next one has to create the directory again.
    std::filesystem::remove_all(fallback);
  }
  // No name can be made from an empty identifier, so this fails even though the fallback would be
  // available.
  EXPECT_FALSE(instance_paths("", dir.path(), me));
}

TEST(SingleInstanceLocation, RefusesAFallbackDirectoryThatIsNotPrivate) {
  const uid_t me = ::geteuid();
  const std::string id = "jp.example.hostile-" + std::to_string(::getpid());
  const std::string fallback = "/tmp/" + instance_name(id) + "-" + std::to_string(me);
  TempDir elsewhere("instance-elsewhere");

  std::filesystem::remove_all(fallback);
  // The target belongs to us and has mode 0700, so following the link would find nothing to object
  // to. The refusal has to come from noticing the link itself.
  std::filesystem::create_directory_symlink(elsewhere.path(), fallback);
  EXPECT_FALSE(instance_paths(id, "", me)) << "a symbolic link planted in /tmp";
  // Takes away the link only; the directory it points to is left for TempDir to delete.
  std::filesystem::remove(fallback);

  // The mode is set separately afterwards because the one given at creation depends on the umask.
  std::filesystem::create_directory(fallback);
  ::chmod(fallback.c_str(), 0755);
  EXPECT_FALSE(instance_paths(id, "", me)) << "readable by others";
  std::filesystem::remove_all(fallback);

  if (me == 0) {  // only root can make a directory of another user here
    std::filesystem::create_directory(fallback);
    ::chmod(fallback.c_str(), 0700);
    // The test runs as user 0 here, so a different owner id is all this needs. The mode is still
    // 0700, which leaves the owner as the only reason to refuse.
    ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(instance_paths(id, "", me)) << "owned by another user";
    std::filesystem::remove_all(fallback);
  }
}

TEST(SingleInstance, ThePrimarysSocketIsPrivateAndGoesWithIt) {
  const auto id = unique_identifier("socket");
  // Works out the paths from the identifier alone, so the test knows the socket's place without
  // asking the running instance.
  const auto paths = instance_paths_for(id);
  ASSERT_TRUE(paths) << paths.error();
  {
    // The inner scope ends the primary's life before the last check; its destructor has to remove
    // the socket without a call to release().
    SingleInstance primary;
    ASSERT_EQ(primary.acquire(id, {{"prog"}, "/"}, [](SecondInstance) {}).value(),
              InstanceRole::Primary);
    struct stat info {};
    ASSERT_EQ(::stat(paths->socket.c_str(), &info), 0);
    // The mask drops the file-type bits, so only the permissions are compared: read and write for
    // the owner and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(std::filesystem::exists(paths->socket));
}
#endif

}  // namespace
}  // namespace platform::instance
