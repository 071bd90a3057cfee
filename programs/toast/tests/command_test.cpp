// Reading command lines: shapes, spellings, types, repeats and colours.
#include <gtest/gtest.h>

#include "protocol/command.h"

namespace toast::protocol {
namespace {

// A line that parses gives a marker instead of an error, so a case that should be refused fails on
// the missing prefix and never reads the error of a success.
std::string error_of(std::string_view line) {
  auto c = parse(line);
  return c ? std::string("(accepted)") : c.error();
}

// Names are matched with their case, so `Post`, `Warn` and `Dark` are refused. In the array form
// the number of elements counts too: [] has no command, ["close"] lacks its id, and
// ["close","a","b"] has one element too many.
TEST(CommandParse, RefusalsNameWhatWentWrong) {
  struct Case {
    const char* line;
    const char* contains;
  } cases[] = {
      {R"({"cmd":"post","title":"Hi","title":"Ho"})", "duplicate field `title`"},
      {R"({"title":"Hi"})", "missing field `cmd`"},
      {R"({"cmd":"Post"})",
       "unknown variant `Post`, expected one of `configure`, `set_options`, `post`, `close`, "
       "`dismiss_all`, `list`, `quit`"},
      {R"({"cmd":"close"})", "missing field `id`"},
      {R"({"cmd":"close","id":7})", "invalid type: integer `7`, expected a string"},
      {R"({"cmd":"post","kind":"Warn","title":"x"})",
       "unknown variant `Warn`, expected one of `info`, `success`, `warn`, `warning`, `error`"},
      {R"({"cmd":"post","title":"x","sticky":null})", "invalid type: null, expected a boolean"},
      {R"({"cmd":"post","title":"x","timeout_ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"cmd":"post","title":"x","timeout_ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"cmd":"configure","shown":3.0})", "invalid type: floating point `3.0`, expected usize"},
      {R"({"cmd":"post","title":"x","accent":"#ff0000"})", "expected struct PostAccentCmd"},
      {R"({"cmd":12})", "expected variant identifier"},
      {R"({"cmd":"post","cmd":"post","title":"x"})", "duplicate field `cmd`"},
      {R"("post")", "expected internally tagged enum Command"},
      {R"([])", "missing field `cmd`"},
      {R"(["close"])", "struct variant Command::Close with 1 element"},
      {R"(["close","a","b"])", "invalid length 2"},
      {R"({"cmd":"quit"} x)", "trailing characters"},
      {R"({"cmd":"post","title":"x","actions":{}})", "expected a sequence"},
      {R"({"cmd":"set_options","volume":"loud"})", "expected f64"},
      {R"({"cmd":"configure","scheme":"Dark"})", "expected one of `light`, `dark`, `system`"},
  };
  for (const auto& c : cases) {
    std::string e = error_of(c.line);
    EXPECT_TRUE(e.starts_with("bad command: ")) << c.line << " → " << e;
    // Only a part of the message is compared, so column numbers may shift without breaking a case.
    EXPECT_NE(e.find(c.contains), std::string::npos) << c.line << " → " << e;
    EXPECT_NE(e.find(" at line 1 column "), std::string::npos) << c.line << " → " << e;
    // Room for 200 characters of four bytes each, the longest UTF-8 takes.
    EXPECT_LE(e.size(), 200u * 4);
  }
}

// Unknown fields are ignored whatever they hold, a leading byte order mark is skipped, and a
// command without fields tolerates extra array elements, unlike `close` above. An empty accent
// passes here too; it is refused only by PostAccentCmd::parse, tested below.
TEST(CommandParse, AcceptsEveryWrittenForm) {
  for (const char* line : {R"({"cmd":"post","title":"Hi","foo":[1,2]})",
                           R"({"cmd":"list","ids":"x"})", R"({"cmd":"quit","now":true})",
                           R"({"cmd":"post","title":"x","sound":null})",
                           R"({"cmd":"post","title":"x","timeout_ms":100000000})",
                           R"({"cmd":"configure","corner_radius":3})",
                           R"({"cmd":"post","title":"x","accent":{}})",
                           "\xEF\xBB\xBF{\"cmd\":\"list\"}", R"(["dismiss_all",1,2])"}) {
    EXPECT_TRUE(parse(line).has_value()) << line << " → " << error_of(line);
  }
}

TEST(CommandParse, FieldsAndOrderFree) {
  // The command's name may come after its fields, so fields read before it must not be lost.
  auto a = parse(R"({"title":"Hi","cmd":"post"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<PostCmd>(*a).title, "Hi");

  auto close = parse(R"(["close","build-42"])");
  ASSERT_TRUE(close);
  EXPECT_EQ(std::get<CloseCmd>(*close).id, "build-42");

  // The array form gives the name first, then the fields by position: null leaves the id unset and
  // "Done" lands in the title.
  auto pos = parse(R"(["post",null,"Done"])");
  ASSERT_TRUE(pos);
  EXPECT_FALSE(std::get<PostCmd>(*pos).id);
  EXPECT_EQ(std::get<PostCmd>(*pos).title, "Done");

  // A kind may be a plain string or an object with the kind as its only key; both spellings of the
  // warning end as the same value.
  for (const char* kind : {R"("warning")", R"("warn")", R"({"warn":null})", R"({"warn":{}})"}) {
    auto p = parse(std::string(R"({"cmd":"post","title":"x","kind":)") + kind + "}");
    ASSERT_TRUE(p) << kind;
    EXPECT_EQ(std::get<PostCmd>(*p).kind, KindName::Warn);
  }

  // Actions mix objects and arrays in one list, and even the empty object counts, hence three. The
  // accent is given by position as well: light first, then a null for dark.
  auto full = parse(
      R"({"cmd":"post","id":"i","title":"t","body":"b","sticky":true,"timeout_ms":5,"thumbnail":"p",)"
      R"("sound":false,"confetti":true,"clickable":false,"actions":[{"id":"a","label":"A"},["b","B"],{}],)"
      R"("accent":["#000000",null]})");
  ASSERT_TRUE(full) << full.error();
  const auto& p = std::get<PostCmd>(*full);
  EXPECT_EQ(p.actions.size(), 3u);
  EXPECT_EQ(p.actions[1].label, "B");
  EXPECT_EQ(p.timeout_ms, 5u);
  EXPECT_EQ(p.sound, false);
  EXPECT_EQ(p.clickable, false);
  EXPECT_EQ(p.accent->light, "#000000");

  auto opts = parse(R"({"cmd":"set_options","corner":"bottom-left","volume":0.5,"enabled":false})");
  ASSERT_TRUE(opts);
  EXPECT_EQ(std::get<OptionsCmd>(*opts).volume, 0.5);

  // In a palette's accent `warning` is not another spelling of `warn`, as it is for a card's kind:
  // the field stays unset while its neighbour `info` is read.
  auto conf = parse(R"({"cmd":"configure","light":{"accent":{"warning":"#fff","info":"#000000"}}})");
  ASSERT_TRUE(conf);
  EXPECT_FALSE(std::get<ConfigureCmd>(*conf).light->accent->warn);
  EXPECT_EQ(std::get<ConfigureCmd>(*conf).light->accent->info, "#000000");
}

TEST(CommandParse, NestingAndStringsAreBounded) {
  // The brackets sit in an unknown field and are never closed: ignored values must obey the depth
  // limit too, and hit it before the missing end is noticed.
  std::string deep(200, '[');
  EXPECT_NE(error_of(R"({"cmd":"post","x":)" + deep + "}").find("recursion limit"), std::string::npos);
  EXPECT_NE(error_of("{\"cmd\":\"post\",\"title\":\"a\xff\"}").find("invalid unicode"), std::string::npos);
  auto esc = parse(R"({"cmd":"post","title":"\u00dc\ud83d\ude00\n"})");
  ASSERT_TRUE(esc);
  EXPECT_EQ(std::get<PostCmd>(*esc).title, "\xC3\x9C\xF0\x9F\x98\x80\n");
  EXPECT_NE(error_of(R"({"cmd":"post","title":"\ud83d"})").find("surrogate"), std::string::npos);
  // The unknown name is over 1000 bytes long, so a message repeating it whole would break the
  // limit.
  std::string long_line = R"({"cmd":"nope)" + std::string(1000, 'x') + "\"}";
  EXPECT_LE(error_of(long_line).size(), 200u);
}

// The leading # is optional and the result is opaque, with FF as its top byte. Short forms, an
// alpha pair, spaces and a sign are refused; a plain number parser could let the last two through.
TEST(ParseHex, OnlySixHexDigits) {
  EXPECT_EQ(parse_hex("#2563eb"), 0xFF2563EBu);
  EXPECT_EQ(parse_hex("#2563EB"), 0xFF2563EBu);
  EXPECT_EQ(parse_hex("2563eb"), 0xFF2563EBu);
  for (const char* bad : {"#fff", "#2563eb80", "##2563eb", " #2563eb", "red", "+2563eb", ""})
    EXPECT_FALSE(parse_hex(bad)) << bad;
}

TEST(PostAccent, ChecksLightFirst) {
  EXPECT_EQ(PostAccentCmd{}.parse().error(), "accent: needs light or dark");
  // Both colours are bad here, and the error names the light one.
  EXPECT_EQ((PostAccentCmd{"#fff", "zz"}.parse().error()), "accent.light: not a #rrggbb colour");
  EXPECT_EQ((PostAccentCmd{std::nullopt, "zz"}.parse().error()), "accent.dark: not a #rrggbb colour");
  auto pair = PostAccentCmd{std::nullopt, "#000000"}.parse();
  ASSERT_TRUE(pair);
  // A missing colour comes back as 0, which can't be mistaken for black, since a given colour
  // carries full alpha: 0xFF000000.
  EXPECT_EQ(pair->first, 0u);
  EXPECT_EQ(pair->second, 0xFF000000u);
}

}  // namespace
}  // namespace toast::protocol
