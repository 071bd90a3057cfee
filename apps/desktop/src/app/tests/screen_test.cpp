/*
 * Checks the JSON text that `to_json` gives for the app's screens. A screen is a variant of small
 * structs, and the struct it holds decides the `screen` tag and the keys after it. The comparisons
 * are on exact text, so a change in key order, spacing or escaping fails as much as a changed
 * value.
 */
#include "app/screen.h"

#include <gtest/gtest.h>

namespace {

using namespace app::screen;

TEST(Screen, EveryVariantWritesItsTagFirstAndEveryKey) {
  struct Case {
    app::Screen screen;
    const char* json;
  };
  // The default-made structs show that an empty optional is written as null and an empty list as
  // [], with the key kept. The `since` value, 1765000000123, is past the 32-bit range and must
  // come out with all its digits.
  const Case cases[] = {
      {Loading{}, R"({"screen":"loading"})"},
      {SignIn{}, R"({"screen":"signIn","error":null})"},
      {YourOmbrels{}, R"({"screen":"yourOmbrels","email":"","ombrels":[],"orgs":[],"error":null})"},
      {YourOmbrels{"a@b.c", {{"Home", "https://nas.local"}}, {"Org one", "Two"}, "Sign in again."},
       R"({"screen":"yourOmbrels","email":"a@b.c","ombrels":[{"name":"Home","address":"https://nas.local"}],)"
       R"("orgs":["Org one","Two"],"error":"Sign in again."})"},
      {Where{},
       R"({"screen":"where","address":null,"error":null,"changing":false,"adding":false,"hosted":false})"},
      {Where{"http://nas:8080", "It did not answer.", true, true, true},
       R"({"screen":"where","address":"http://nas:8080","error":"It did not answer.","changing":true,"adding":true,"hosted":true})"},
      {Confirm{"https://x.org", "X", std::nullopt, false},
       R"({"screen":"confirm","origin":"https://x.org","name":"X","path":null,"adding":false})"},
      {Confirm{"https://x.org", "X", "/a?b=1", true},
       R"({"screen":"confirm","origin":"https://x.org","name":"X","path":"/a?b=1","adding":true})"},
      {Ombrels{}, R"({"screen":"ombrels","remove":null})"},
      {Ombrels{"https://x.org"}, R"({"screen":"ombrels","remove":"https://x.org"})"},
      {Takeover{"service", "linux", std::nullopt},
       R"({"screen":"takeover","kind":"service","system":"linux","error":null})"},
      {Unreachable{"http://nas", "Ombrel did not answer.", 1765000000123ULL},
       R"({"screen":"unreachable","origin":"http://nas","words":"Ombrel did not answer.","since":1765000000123})"},
      {Update{"0.1.30", "0.1.28", "new", false, true},
       R"({"screen":"update","version":"0.1.30","current":"0.1.28","reason":"new","failed":false,"restarting":true})"},
      {Server{}, R"({"screen":"server"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::to_json(c.screen), c.json);
}

TEST(Screen, TextsAreEscapedAsJsonAndOtherCharactersKept) {
  // Quote, backslash, newline and tab take their JSON escapes, while the accented letters and the
  // emoji stay as plain UTF-8.
  app::Screen s = Confirm{"https://x.org", "Ann's \"NAS\"\\\n\tÉté 🏠", std::nullopt, false};
  EXPECT_EQ(app::to_json(s),
            "{\"screen\":\"confirm\",\"origin\":\"https://x.org\",\"name\":\"Ann's "
            "\\\"NAS\\\"\\\\\\n\\tÉté 🏠\","
            "\"path\":null,\"adding\":false}");
  // Bytes a server sent that are not UTF-8 are replaced, never thrown on.
  app::Screen bad = SignIn{std::string("a\xff")};
  // The single byte 0xFF becomes the three bytes EF BF BD, the UTF-8 form of U+FFFD, the
  // replacement character.
  EXPECT_EQ(app::to_json(bad), "{\"screen\":\"signIn\",\"error\":\"a\xEF\xBF\xBD\"}");
}

TEST(Screen, ACopyIsIndependent) {
  app::Screen current = YourOmbrels{"a@b.c", {{"A", "https://a"}}, {}, std::nullopt};
  app::Screen copy = current;
  // `std::get` gives a reference into the copy, so this changes its list in place; a list shared
  // between the two would show the change in `current`.
  std::get<YourOmbrels>(copy).ombrels[0].name = "changed";
  EXPECT_EQ(std::get<YourOmbrels>(current).ombrels[0].name, "A");
}

}  // namespace
