// The core's engine-independent pieces, one table each: page-call checks and
// answers, page-load tracking, second-copy messages, process information.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "platform/core/bridge_protocol.hpp"
#include "platform/core/command.hpp"
#include "platform/core/context.hpp"
#include "platform/core/instance_message.hpp"
#include "platform/core/page_load_tracker.hpp"
#include "platform/core/process_info.hpp"

namespace platform {
namespace {

// Checks the core's functions with plain values and no engine running: whether a page call is
// accepted, which command it names, how its reply is encoded, which page-load events a sequence of
// engine reports yields, how a JSON box copies and moves, and how a command line is split. The
// larger cases are tables whose loops put the row's name or input into the failure message, so a
// new case is usually one more row. Tests share no state; only the last one reads the real
// process.
struct CallerCase {
  const char* name;
  CallerFacts facts;
  std::optional<unsigned> refused_with;  // nullopt: the call goes through
};

// Each refused row changes one fact of the accepted first row, so a failure points at the check
// that broke. A caller that fails on origin or web view gets 403, while a wrong method gets 400. A
// missing origin on either side is a refusal, not a wildcard.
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
    // The error is read only when the call was refused and a refusal was expected; a mismatch
    // between the two is already reported by the line above, and reading an absent error would be
    // undefined.
    if (!checked && c.refused_with) {
      EXPECT_EQ(checked.error().status, *c.refused_with) << c.name;
      EXPECT_EQ(checked.error().kind, "error") << c.name;
      // The refusal text travels as a JSON string, so the calling script can parse it like an
      // ErrorReply body.
      EXPECT_TRUE(Json::parse(checked.error().body).is_string()) << c.name;
    }
  }
}

// The leading slash is dropped and the rest decoded once, with hex digits in either case: "/a%2fb"
// names the command "a/b". An empty name, a cut-off or non-hex escape and an encoded NUL give an
// error instead of a partly decoded name.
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
    // Success and failure are folded into one optional so a single comparison covers both; the
    // error's content is not checked here.
    EXPECT_EQ(command ? std::optional(*command) : std::nullopt, expected) << path;
  }
}

TEST(PageCallAnswer, EachReplyKindHasItsStatusTypeAndBody) {
  auto json = encode_reply(JsonReply{Json{{"a", 1}}});
  EXPECT_EQ(json.status, 200u);
  EXPECT_EQ(json.kind, "json");
  EXPECT_EQ(json.content_type, "application/json");
  EXPECT_EQ(std::string(json.body.begin(), json.body.end()), R"({"a":1})");

  // Zero, 255 and the line-break bytes would be lost or altered if the body were handled as a C
  // string or as text, so equality shows that raw replies pass through byte for byte.
  std::vector<uint8_t> bytes{0, 255, 10, 13, 0};
  auto raw = encode_reply(RawReply{bytes});
  EXPECT_EQ(raw.status, 200u);
  EXPECT_EQ(raw.kind, "raw");
  EXPECT_EQ(raw.content_type, "application/octet-stream");
  EXPECT_EQ(raw.body, bytes);

  auto error = encode_reply(ErrorReply{Json("no such thing")});
  // Only the range is fixed: a handler's error may use whichever status from 400 up, since the
  // kind is what marks it as an error.
  EXPECT_GE(error.status, 400u);
  EXPECT_EQ(error.kind, "error");
  EXPECT_EQ(std::string(error.body.begin(), error.body.end()), "\"no such thing\"");

  // A handler's string with broken UTF-8 must not throw out of the answer path.
  auto broken = encode_reply(JsonReply{Json(std::string("a\xff") + "b")});
  EXPECT_EQ(broken.status, 200u);
  // Parsing shows that the body is still valid JSON. What takes the place of the bad byte is left
  // open.
  EXPECT_TRUE(Json::parse(broken.body).is_string());
}

// One step of a main-frame load as the engine reports it.
struct Step {
  // Response and Refused both become main_response, with true and false as its second argument;
  // Start carries no address because load_started takes none.
  enum Kind { Start, Response, Refused, Finish, Fail } kind;
  std::string uri;
};

// Feeds the steps to one fresh tracker and joins what they return in order, so state carries over
// between the steps of a case but not between cases. A Start step adds no events of its own.
std::vector<PageLoadTracker::Event> replay(const std::vector<Step>& steps) {
  PageLoadTracker tracker;
  std::vector<PageLoadTracker::Event> events;
  for (const auto& step : steps) {
    std::vector<PageLoadTracker::Event> out;
    if (step.kind == Step::Start) tracker.load_started();
    if (step.kind == Step::Response) out = tracker.main_response(step.uri, true);
    if (step.kind == Step::Refused) out = tracker.main_response(step.uri, false);
    if (step.kind == Step::Finish) out = tracker.load_finished(step.uri);
    if (step.kind == Step::Fail) out = tracker.load_failed(step.uri);
    events.insert(events.end(), out.begin(), out.end());
  }
  return events;
}

TEST(JsonBox, CopiesAreIndependentAndAMovedFromBoxStillHoldsAValue) {
  JsonBox original(Json::parse(R"({"deep-link":{"desktop":{"schemes":["a"]}}})"));
  JsonBox copy = original;
  // The change is made deep inside the copy, so a copy that shared nested values with the original
  // would show up in the next check.
  copy.get()["deep-link"]["desktop"]["schemes"].push_back("b");
  EXPECT_EQ(dump_json(original), R"({"deep-link":{"desktop":{"schemes":["a"]}}})");
  EXPECT_EQ(deep_link_schemes(copy), (std::vector<std::string>{"a", "b"}));

  JsonBox moved = std::move(copy);
  EXPECT_EQ(deep_link_schemes(moved), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(copy->is_object());  // NOLINT(bugprone-use-after-move): what is left is an object
  copy = original;                 // and it takes a value again
  EXPECT_EQ(deep_link_schemes(copy), std::vector<std::string>{"a"});
  // A default-made box can be dereferenced at once and holds an empty value.
  EXPECT_TRUE(JsonBox()->empty());
}

// Started waits until the address is known: at an accepted response, or at the finish or failure
// when none came. Start, Finish "C" therefore yields Started and Finished for "C" together. After
// a refusal the engine still reports a finish for the old page, and that must stay silent until
// another Start opens a new load.
TEST(PageLoads, StartedCarriesTheNewUrlAndRefusedLoadsStaySilent) {
  using E = PageLoadTracker::Event;
  constexpr auto S = PageLoadEvent::Started;
  constexpr auto F = PageLoadEvent::Finished;
  constexpr auto X = PageLoadEvent::Failed;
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
      // The engine reports the failure, then the end of the load: Failed ends
      // it, and the end that follows is not a Finished.
      {"no answer from the site",
       {{{Step::Start, ""}, {Step::Fail, "E"}, {Step::Finish, "E"}}, {{"E", S}, {"E", X}}}},
      {"an error after the response",
       {{{Step::Start, ""}, {Step::Response, "A"}, {Step::Fail, "A"}, {Step::Finish, "A"}},
        {{"A", S}, {"A", X}}}},
      {"a failure of a refused load",
       {{{Step::Start, ""}, {Step::Refused, "B"}, {Step::Fail, "B"}, {Step::Finish, "old"}}, {}}},
  };
  for (const auto& [name, c] : cases) EXPECT_EQ(replay(c.first), c.second) << name;
}

#ifndef _WIN32
TEST(ProcessInfo, SplitsTheKernelsCommandLine) {
  using V = std::vector<std::string>;
  // The length is passed explicitly because a view built from the bare literal would stop at the
  // first NUL. Here 4 covers "a", NUL, "b", NUL, and the final NUL ends "b" without adding an
  // empty argument.
  EXPECT_EQ(split_cmdline(std::string_view("a\0b\0", 4)), (V{"a", "b"}));
  // Two NULs in a row are an empty argument, which has to be kept or later arguments would shift
  // position.
  EXPECT_EQ(split_cmdline(std::string_view("a\0\0b\0", 5)), (V{"a", "", "b"}));
  EXPECT_EQ(split_cmdline(std::string_view("a", 1)), (V{"a"}));
  // No input means no arguments, not one empty argument.
  EXPECT_EQ(split_cmdline(""), V{});
  auto args = read_process_args();
  ASSERT_FALSE(args.empty());
  // Ties the test to the name of its executable: it fails if the test binary is renamed or these
  // tests are linked into another one.
  EXPECT_EQ(std::filesystem::path(args[0]).filename(), "platform_tests");
  EXPECT_EQ(read_current_dir(), std::filesystem::current_path().string());
}

#endif

}  // namespace
}  // namespace platform
