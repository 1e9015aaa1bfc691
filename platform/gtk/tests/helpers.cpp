#include "platform/gtk/tests/helpers.hpp"

#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/core/process_info.hpp"
#include "platform/core/single_instance_client.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/web_extension/guard_client.hpp"

namespace gtk_test {
namespace {

gboolean quit_backend(gpointer backend) {
  static_cast<platform::Backend*>(backend)->quit();
  return G_SOURCE_REMOVE;
}

int second_copy(const char* identifier) {
  auto backend = platform::gtk::make_gtk_backend();
  auto role = backend->acquire_single_instance(identifier, [](platform::SecondInstance) {});
  if (!role) {
    std::fprintf(stderr, "%s\n", role.error().c_str());
    return EXIT_FAILED;
  }
  return *role == platform::InstanceRole::Secondary ? EXIT_SECONDARY : EXIT_PRIMARY;
}

int hold_primary(const char* identifier) {
  auto backend = platform::gtk::make_gtk_backend();
  auto role = backend->acquire_single_instance(identifier, [](platform::SecondInstance) {});
  if (!role || *role != platform::InstanceRole::Primary) return EXIT_FAILED;
  std::printf("primary\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));  // the test kills us first
  return EXIT_PRIMARY;
}

bool become_user(const char* uid_text) {
  const auto uid = static_cast<uid_t>(std::strtoul(uid_text, nullptr, 10));
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
    std::fprintf(stderr, "cannot become user %u: %s\n", uid, std::strerror(errno));
    return false;
  }
  return true;
}

int send_as_user(const char* uid_text, const char* socket) {
  if (!become_user(uid_text)) return EXIT_FAILED;
  platform::SecondInstance second{platform::read_process_args(), platform::read_current_dir()};
  auto sent =
      platform::instance::forward_to_primary(socket, second, std::chrono::milliseconds(1500));
  if (!sent) {
    std::fprintf(stderr, "%s\n", sent.error().c_str());
    return EXIT_FAILED;
  }
  return EXIT_SECONDARY;
}

int ask_guard_as_user(const char* uid_text, const char* socket) {
  if (!become_user(uid_text)) return EXIT_FAILED;
  platform::gtk::GuardClient client(socket, std::chrono::milliseconds(3000));
  auto answer = client.ask({1, platform::gtk::RequestStep::First, "https://app.example/"});
  return answer == platform::gtk::GuardAnswer::Allow ? EXIT_SECONDARY : EXIT_FAILED;
}

int without_display() {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  auto backend = platform::gtk::make_gtk_backend();
  bool setup_ran = false;
  auto ran = backend->run([&]() -> std::expected<void, std::string> {
    setup_ran = true;
    return {};
  });
  if (ran || setup_ran) return EXIT_FAILED;
  std::fprintf(stderr, "%s\n", ran.error().c_str());
  return backend->post([] {}) ? EXIT_FAILED : EXIT_SECONDARY;
}

int load_page(const char* url) {
  auto backend = platform::gtk::make_gtk_backend();
  std::unique_ptr<platform::BackendWindow> window;
  bool loaded = false;
  auto ran = backend->run([&]() -> std::expected<void, std::string> {
    platform::WindowOptions options;
    options.label = "main";
    options.url = url;
    options.inner_size = {400, 300};
    platform::WindowEvents events;
    events.page_load = [&](const std::string&, platform::PageLoadEvent kind) {
      if (kind != platform::PageLoadEvent::Finished) return;
      loaded = true;
      backend->quit();
    };
    auto made = backend->create_window(options, std::move(events));
    if (!made) return std::unexpected(made.error());
    window = std::move(*made);
    // Bounded: a load that never finishes ends the helper as a failure.
    g_timeout_add_seconds(30, &quit_backend, backend.get());
    return {};
  });
  window.reset();
  if (!ran) std::fprintf(stderr, "%s\n", ran.error().c_str());
  return ran && loaded ? EXIT_SECONDARY : EXIT_FAILED;
}

}  // namespace

std::optional<int> run_helper(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string mode = argv[1];
  if (mode == SECOND_COPY && argc >= 3) return second_copy(argv[2]);
  if (mode == HOLD_PRIMARY && argc >= 3) return hold_primary(argv[2]);
  if (mode == SEND_AS_USER && argc >= 4) return send_as_user(argv[2], argv[3]);
  if (mode == ASK_GUARD_AS_USER && argc >= 4) return ask_guard_as_user(argv[2], argv[3]);
  if (mode == NO_DISPLAY) return without_display();
  if (mode == LOAD_PAGE && argc >= 3) return load_page(argv[2]);
  return std::nullopt;
}

}  // namespace gtk_test
