#include "src/lib/main_window.hpp"

#include <gtest/gtest.h>

#include "src/lib/build_settings.hpp"

namespace talvoro {
namespace {

url::Url parsed(std::string_view text) {
  return url::parse(text).value();
}

TEST(MainWindow, DefaultBuildStartsOnTheOriginWithTheDesktopMarker) {
  EXPECT_EQ(APP_URL, "https://app.talvoro.jp");
  EXPECT_EQ(app_base_url().href(), "https://app.talvoro.jp/");
  EXPECT_EQ(with_desktop_marker(app_base_url()).href(), "https://app.talvoro.jp/?client=desktop");
  EXPECT_STREQ(CONNECT_TARGET_STAMP, "<<talvoro-connect-target:https://app.talvoro.jp>>");
  EXPECT_EQ(std::string_view(CONNECT_TARGET_STAMP).size(), 49u);
}

TEST(MainWindow, DesktopMarkerIsAppendedAfterExistingPairs) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://app.talvoro.jp/x?a=1", "https://app.talvoro.jp/x?a=1&client=desktop"},
      {"https://app.talvoro.jp/?client=desktop",
       "https://app.talvoro.jp/?client=desktop&client=desktop"},
      {"https://app.talvoro.jp/x?", "https://app.talvoro.jp/x?client=desktop"},
      {"https://app.talvoro.jp/x#frag", "https://app.talvoro.jp/x?client=desktop#frag"},
      {"https://app.talvoro.jp/x?a=b%20c&d=e+f#h",
       "https://app.talvoro.jp/x?a=b%20c&d=e+f&client=desktop#h"},
      {"https://app.talvoro.jp/x??a", "https://app.talvoro.jp/x??a&client=desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_desktop_marker(parsed(c.in)).href(), c.out) << c.in;
}

TEST(MainWindow, MarkerScriptIsExact) {
  EXPECT_EQ(shell_marker_script(),
            "window.__TALVORO_SHELL__ = \"desktop\";window.__TALVORO_SHELL_OS__ = \"" +
                std::string(SHELL_OS) + "\";");
#ifdef _WIN32
  EXPECT_EQ(shell_marker_script(),
            R"(window.__TALVORO_SHELL__ = "desktop";window.__TALVORO_SHELL_OS__ = "windows";)");
#else
  EXPECT_EQ(shell_marker_script(),
            R"(window.__TALVORO_SHELL__ = "desktop";window.__TALVORO_SHELL_OS__ = "linux";)");
#endif
}

}  // namespace
}  // namespace talvoro
