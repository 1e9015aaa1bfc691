// The backend contract, held against the GTK backend: real WebKitGTK windows
// in the test binary's private display.
#include "platform/gtk/gtk_backend.hpp"
#include "platform/tests/conformance/backend_conformance.hpp"

namespace platform::conformance {
namespace {

BackendUnderTest gtk_backend() {
  BackendUnderTest under_test;
  under_test.name = "Gtk";
  under_test.make = [] {
    gtk::GtkBackendOptions options;
    // No question is ever put to a person here.
    options.ask_media = [](const gtk::MediaAccessRequest&, gtk::MediaAnswer answer) {
      answer(std::nullopt);
    };
    return BackendUnderTest::Made{gtk::make_gtk_backend(std::move(options))};
  };
  // Loads without a network or a server.
  under_test.start_url = [] { return std::string("about:blank"); };
  return under_test;
}

INSTANTIATE_TEST_SUITE_P(Gtk, BackendConformance, testing::Values(gtk_backend()), case_name);

}  // namespace
}  // namespace platform::conformance
