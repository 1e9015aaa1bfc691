// SIGTERM and SIGINT as a request to end the loop: asked for once, and a
// second signal finds its default action again (it ends the process at once).
#include "platform/gtk/terminate_signals.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace platform::gtk {
namespace {

using namespace std::chrono_literals;

bool default_action(int number) {
  struct sigaction current {};
  ::sigaction(number, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

TEST(TerminateSignals, TheFirstSignalAsksOnceAndGivesBothTheirDefaultActionBack) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGINT");
    int asked = 0;
    TerminateSignals signals([&] { ++asked; });
    ASSERT_FALSE(default_action(SIGTERM));
    ASSERT_FALSE(default_action(SIGINT));
    ::raise(number);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (asked == 0 && std::chrono::steady_clock::now() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(asked, 1) << "the signal never reached the loop";
    EXPECT_TRUE(default_action(SIGTERM)) << "a second SIGTERM would not end the process";
    EXPECT_TRUE(default_action(SIGINT)) << "a second SIGINT would not end the process";
  }
}

TEST(TerminateSignals, WithoutASignalTheEndOfTheLoopGivesTheDefaultActionBack) {
  {
    TerminateSignals signals([] {});
    ASSERT_FALSE(default_action(SIGTERM));
  }
  EXPECT_TRUE(default_action(SIGTERM));
  EXPECT_TRUE(default_action(SIGINT));
}

}  // namespace
}  // namespace platform::gtk
