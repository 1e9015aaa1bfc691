#include "src/lib/identity.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace talvoro {
namespace {

using platform::Json;

constexpr std::string_view EMBEDDED = R"({"identifier": "jp.talvoro.desktop", "version": "0.1.1"})";
constexpr std::string_view FILE_NAME = "talvoro.conf.json";
const std::string PREFIX = "ビルドの札が食い違っています: ";
const std::string SUFFIX = "。scripts/desktop-windows でビルドし直してください (desktop/README.md)";

Json schemes(Json list) {
  return Json{{"deep-link", {{"desktop", {{"schemes", std::move(list)}}}}}};
}

std::string scheme_detail(std::string_view list) {
  return PREFIX + "登録するスキームが " + std::string(list) +
         " ですが、このビルドが受け付けるのは `talvoro` です" + SUFFIX;
}

struct Case {
  const char* name;
  std::string identifier;
  Json plugins;
  std::string_view embedded;
  std::optional<std::string> message;
};

TEST(IdentityCheck, Table) {
  const std::string wrong_identifier =
      PREFIX +
      "identifier が `jp.talvoro.desktop.beta` ですが、このビルドの変種では "
      "`jp.talvoro.desktop` のはずです" +
      SUFFIX;
  const Case cases[] = {
      {"matching", "jp.talvoro.desktop", schemes({"talvoro"}), EMBEDDED, std::nullopt},
      {"wrong identifier", "jp.talvoro.desktop.beta", schemes({"talvoro"}), EMBEDDED,
       wrong_identifier},
      {"identifier wins over schemes", "jp.talvoro.desktop.beta", schemes({"x"}), EMBEDDED,
       wrong_identifier},
      {"two schemes", "jp.talvoro.desktop", schemes({"talvoro", "talvoro-dev"}), EMBEDDED,
       scheme_detail(R"(["talvoro", "talvoro-dev"])")},
      {"no deep-link configuration", "jp.talvoro.desktop", Json::object(), EMBEDDED,
       scheme_detail("[]")},
      {"schemes not an array", "jp.talvoro.desktop", schemes("talvoro"), EMBEDDED,
       scheme_detail("[]")},
      {"non-strings skipped", "jp.talvoro.desktop", schemes({1, "talvoro", nullptr}), EMBEDDED,
       std::nullopt},
      {"other case", "jp.talvoro.desktop", schemes({"Talvoro"}), EMBEDDED,
       scheme_detail(R"(["Talvoro"])")},
      {"trailing blank", "jp.talvoro.desktop", schemes({"talvoro "}), EMBEDDED,
       scheme_detail(R"(["talvoro "])")},
      {"escapes", "jp.talvoro.desktop", schemes({"a\"b\\c\nd\x01"}), EMBEDDED,
       scheme_detail(R"(["a\"b\\c\nd\u{1}"])")},
      {"embedded without identifier", "jp.talvoro.desktop", schemes({"talvoro"}), R"({"x": 1})",
       PREFIX + "identifier が `jp.talvoro.desktop` ですが、このビルドの変種では `` のはずです" +
           SUFFIX},
      {"embedded identifier not a string", "", schemes({"talvoro"}), R"({"identifier": 7})",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_build_identity(c.identifier, c.plugins, c.embedded, FILE_NAME), c.message)
        << c.name;
  }
}

TEST(IdentityCheck, UnreadableConfigurationNamesTheFileAndTheParserError) {
  auto message =
      check_build_identity("jp.talvoro.desktop", schemes({"talvoro"}), "{not json", FILE_NAME);
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->starts_with("talvoro.conf.json を読めません: ")) << *message;
  EXPECT_GT(message->size(), std::string("talvoro.conf.json を読めません: ").size());
  EXPECT_EQ(message->find('\n'), std::string::npos);
}

}  // namespace
}  // namespace talvoro
