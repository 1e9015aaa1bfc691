// The backend contract, held against the headless backend.
#include "platform/headless/headless.hpp"
#include "platform/tests/conformance/backend_conformance.hpp"

namespace platform::conformance {
namespace {

headless::HeadlessBackend& as_headless(Backend& backend) {
  return static_cast<headless::HeadlessBackend&>(backend);
}

class HeadlessDriver final : public EngineDriver {
 public:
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
    if (!state) return std::nullopt;
    return state->requests;
  }
};

BackendUnderTest headless_backend() {
  BackendUnderTest under_test;
  under_test.name = "Headless";
  under_test.make = [] {
    return BackendUnderTest::Made{
        std::make_shared<headless::HeadlessBackend>(std::make_shared<headless::System>(),
                                                    std::vector<std::string>{"prog"}),
        std::make_shared<HeadlessDriver>()};
  };
  under_test.start_url = [] { return std::string("https://app.example/"); };
  return under_test;
}

INSTANTIATE_TEST_SUITE_P(Headless, BackendConformance, testing::Values(headless_backend()),
                         case_name);

}  // namespace
}  // namespace platform::conformance
