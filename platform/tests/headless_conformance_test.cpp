// The backend contract, held against the headless backend.
#include "platform/core/bridge_protocol.hpp"
#include "platform/core/origin.hpp"
#include "platform/headless/headless.hpp"
#include "platform/tests/conformance/backend_conformance.hpp"

namespace platform::conformance {
namespace {

headless::HeadlessBackend& as_headless(Backend& backend) {
  // static_cast does no run-time check, so the driver may only be handed backends whose real type
  // is HeadlessBackend. make_copy builds exactly that type, both for the first backend and for
  // another_copy.
  return static_cast<headless::HeadlessBackend&>(backend);
}

constexpr const char* OTHER_ORIGIN = "https://other.example";

// The test plays the page and the operating system directly; copies of the
// program share one System, and hand over without a byte stream.
class HeadlessDriver final : public EngineDriver {
 public:
  // Takes the same System that the backend under test was built on. The driver keeps its own
  // reference, so another_copy can still reach that System later.
  explicit HeadlessDriver(std::shared_ptr<headless::System> system) : system_(std::move(system)) {}

  static std::shared_ptr<headless::HeadlessBackend> make_copy(
      std::shared_ptr<headless::System> system, std::vector<std::string> args) {
    return std::make_shared<headless::HeadlessBackend>(std::move(system), std::move(args));
  }
  bool windows_later(Backend& backend) override {
    as_headless(backend).create_windows_later(true);
    return true;
  }
  bool release_windows(Backend& backend) override {
    as_headless(backend).release_windows();
    return true;
  }
  std::optional<bool> engine_navigation(Backend& backend, const std::string& label,
                                        const std::string& url) override {
    auto& headless = as_headless(backend);
    // There are three outcomes: no value, which is passed on as it came; false, where the hook
    // stopped the navigation; and true. Both load events follow only on true, Started before
    // Finished.
    auto allowed = headless.navigation(label, url);
    // The engine reports a page load only for what the hook let go on.
    if (allowed && *allowed) {
      headless.page_load(label, url, PageLoadEvent::Started);
      headless.page_load(label, url, PageLoadEvent::Finished);
    }
    return allowed;
  }
  bool kill_renderer(Backend& backend, const std::string& label) override {
    as_headless(backend).renderer_gone(label, "crashed");
    return true;
  }
  std::optional<std::vector<std::string>> requests(Backend& backend,
                                                   const std::string& label) override {
    auto state = as_headless(backend).window(label);
    // No value means there is no such window, which callers can tell apart from a window that has
    // made no requests (an empty list).
    if (!state) return std::nullopt;
    return state->requests;
  }
  // As an engine hands a request over: POST, its Origin, the page shown.
  std::optional<PageAnswer> page_call(Backend& backend, const std::string& label,
                                      const PageCall& call) override {
    auto& headless = as_headless(backend);
    auto state = headless.window(label);
    if (!state) return std::nullopt;
    // A reference into state, so state must live until the call below has been made. With
    // from_other_origin only the Origin changes; the page stays the window's own, so the two
    // disagree on purpose.
    const std::string& page = state->options.url;
    auto origin =
        call.from_other_origin ? std::optional<std::string>(OTHER_ORIGIN) : origin_of(page);
    // The command goes into the path as it stands, without percent-encoding: "echo" becomes
    // "/echo".
    auto response = headless.page_call(
        label, PageCallRequest{"POST", origin, page, "/" + call.command, call.body});
    if (!response) return std::nullopt;
    PageAnswer answer{response->status, "", "", response->body};
    // Names are compared exactly, including case. A header that is absent leaves its field empty,
    // and if one appears twice the last value wins.
    for (const auto& [name, value] : response->headers) {
      if (name == REPLY_KIND_HEADER) answer.kind = value;
      if (name == "Content-Type") answer.content_type = value;
    }
    return answer;
  }
  std::optional<bool> ask_microphone(Backend& backend, const std::string& label,
                                     bool from_other_origin) override {
    auto& headless = as_headless(backend);
    auto state = headless.window(label);
    if (!state) return std::nullopt;
    // A page URL that has no origin asks with an empty string rather than skipping the request.
    const std::string origin =
        from_other_origin ? OTHER_ORIGIN : origin_of(state->options.url).value_or("");
    // A value here means the request was decided at once, without asking the user. No value means
    // a question is now open, and it has to be answered before the outcome can be read.
    auto settled = headless.permission_request(label, {origin, {PermissionKind::Microphone}});
    if (settled) return settled;
    headless.answer_question(label, std::nullopt);  // the user closes the question
    auto answers = headless.permission_answers();
    if (answers.empty()) return std::nullopt;
    // The newest answer is last in the list, so it is read only after the question above has been
    // closed.
    return answers.back();
  }
  std::optional<int> questions(Backend& backend) override {
    auto& headless = as_headless(backend);
    int count = 0;
    for (const auto& label : headless.window_labels()) {
      // A label whose window can no longer be found is skipped and adds nothing to the count.
      if (auto state = headless.window(label)) count += static_cast<int>(state->questions.size());
    }
    return count;
  }
  bool request_new_window(Backend& backend, const std::string& label,
                          const std::string& url) override {
    as_headless(backend).new_window_request(label, url, true);
    return true;
  }
  std::optional<int> window_count(Backend& backend) override {
    return static_cast<int>(as_headless(backend).window_labels().size());
  }
  std::shared_ptr<Backend> another_copy() override {
    // Built on the same System as the first copy, which is how the two can meet. The extra
    // argument makes its command line differ from the first copy's plain "prog".
    return make_copy(system_, {"prog", "--later-copy"});
  }

 private:
  std::shared_ptr<headless::System> system_;
};

BackendUnderTest headless_backend() {
  BackendUnderTest under_test;
  under_test.name = "Headless";
  // Each call of make creates a fresh System, so windows and claims from one call do not show up
  // in the next. Backend and driver must get the same one, or the driver would act on a world the
  // backend does not see.
  under_test.make = [] {
    auto system = std::make_shared<headless::System>();
    return BackendUnderTest::Made{HeadlessDriver::make_copy(system, {"prog"}),
                                  std::make_shared<HeadlessDriver>(system)};
  };
  under_test.start_url = [] { return std::string("https://app.example/"); };
  return under_test;
}

INSTANTIATE_TEST_SUITE_P(Headless, BackendConformance, testing::Values(headless_backend()),
                         case_name);

}  // namespace
}  // namespace platform::conformance
