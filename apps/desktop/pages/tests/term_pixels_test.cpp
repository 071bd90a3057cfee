// The terminal page's painting in the app's own WebKitGTK view: the app's
// term.html, served from the embedded table with its faces, paints a
// double-line box, a row of icon glyphs, a row whose face arrives late and a
// screen of everything tiles are made of through the page's renderer, and
// the pixels are read back. Run at the
// display's pixel ratio (1, and 2 with GDK_SCALE=2: CTest runs it both ways).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/utf8.h"
#include "config/context.h"
#include "embedded/embedded.h"
#include "framework/app.h"
#include "platform/appkit/run_loop.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool pixels_pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) appkit::run_once(false);
  return done();
}

// The JSON of the script's value; asked again while the page is still
// loading and answers nothing.
std::string pixels_eval(framework::App& app, const std::string& script) {
  auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    auto out = std::make_shared<std::optional<std::string>>();
    (void)app.webview("main")->eval(script, [out](std::string j) { *out = j; });
    if (pixels_pump([&] { return out->has_value(); }, 500ms)) return **out;
  }
  return "";
}

std::string pixels_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The screen frames of `text` at cols × rows, made by the terminal library.
json frames_of(const std::string& text, int cols, int rows) {
  json script = {{"cols", cols},
                 {"rows", rows},
                 {"steps", {{{"feed", text}}, {{"frame", {{"seq", 1}, {"full", true}}}}}}};
  const std::string in =
      std::filesystem::temp_directory_path() / ("term-pixels-" + std::to_string(getpid()));
  std::ofstream(in) << script.dump();
  FILE* pipe = popen((std::string(OMBREL_FRAME_MAKER) + " < '" + in + "'").c_str(), "r");
  std::string out;
  char buf[65536];
  while (pipe && !std::feof(pipe)) out.append(buf, std::fread(buf, 1, sizeof buf, pipe));
  if (pipe) pclose(pipe);
  std::filesystem::remove(in);
  json frames = json::array();
  for (size_t p = 0; p + 4 <= out.size();) {
    uint32_t n = uint8_t(out[p]) | uint8_t(out[p + 1]) << 8 | uint8_t(out[p + 2]) << 16 |
                 uint32_t(uint8_t(out[p + 3])) << 24;
    json bytes = json::array();
    for (size_t i = p + 4; i < p + 4 + n && i < out.size(); ++i) bytes.push_back(uint8_t(out[i]));
    frames.push_back(bytes);
    p += 4 + n;
  }
  return frames;
}

TEST(TermPixelsInTheApp, DoubleBoxesAreGeometryAndIconsComeFromTheIconFace) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const char* scale = std::getenv("GDK_SCALE");
  const int ratio = scale ? std::atoi(scale) : 1;

  const std::u32string box[] = {U"╔══╦══╗", U"║ab║cd║", U"╠══╬══╣", U"╚══╩══╝"};
  // Powerline, Font Awesome, Devicons, Octicons, Material (past U+F0000),
  // each followed by a space, then a private-use code point no face has.
  const std::u32string icons = U"\ue0a0\ue0b0\uf07b\ue7a8\uf408\U000F0214";
  std::u32string text;
  for (const auto& line : box) text += line + U"\r\n";
  for (char32_t c : icons) text += std::u32string{c, U' '};
  text += U'\U0010FFFD';
  json frames = frames_of(base::utf8::encode(text), 20, 6);
  ASSERT_FALSE(frames.empty());

  json boxes = json::array();
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < int(box[row].size()); ++col)
      if (box[row][size_t(col)] >= 0x2500)
        boxes.push_back({col, row, uint32_t(box[row][size_t(col)])});
  json icon_cells = json::array();
  for (int i = 0; i < int(icons.size()); ++i) icon_cells.push_back({i * 2, 4});
  json missing = {int(icons.size()) * 2, 4};
  json plain = frames_of("abc", 10, 1);
  // Colours, attributes, wide and combined characters, emoji and geometry,
  // with a wide character in the last two columns.
  json rich = frames_of(
      "\x1b[31mred \x1b[1;32mbold\x1b[0m \x1b[3mitalic\x1b[0m \x1b[4munder\x1b[0m "
      "\x1b[9mstrike\x1b[0m "
      "\x1b[7minv\x1b[0m\r\n中文字符 日本語 \x1b[44m背景\x1b[0m \x1b[38;2;255;128;0mtrue\x1b[0m "
      "e\u0301\r\n"
      "😀 👍🏽 🇫🇷 ❤️ ┌──┬╮ ░▒▓█▀▄ ═║ \ue0b0 "
      "\x1b[1m┃b┃\x1b[0m\r\n"
      "\x1b[48;5;22m        \x1b[0m\x1b[3;4m                              end\x1b[0m 中",
      44, 4);

  auto context = config::build_context(std::make_shared<embedded::Table>(embedded::pages()));
  ASSERT_TRUE(context) << context.error();
  auto app = framework::App::build(std::move(*context), [](const framework::Invoke& call) {
    call.resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(app) << app.error();
  (*app)->attach_for_tests();
  ASSERT_TRUE(
      (*app)->create_window({.label = "main", .title = "Ombrel terminal", .size = {800, 600}},
                            {.label = "main", .url = framework::App::page_url("term.html")}));
  ASSERT_TRUE(pixels_pump(
      [&] { return pixels_eval(**app, "document.readyState") == "\"complete\""; }, 30s));

  const std::string call = pixels_slurp(OMBREL_TERM_PIXELS_JS) +
                           ";\nwindow.__pixels = null; termPixels(" + frames.dump() + ", " +
                           boxes.dump() + ", " + icon_cells.dump() + ", " + missing.dump() + ", " +
                           plain.dump() + ", " + rich.dump() +
                           ").then((r) => { window.__pixels = JSON.stringify(r); }, (e) => { "
                           "window.__pixels = JSON.stringify({ error: String(e) }); }); true";
  ASSERT_EQ(pixels_eval(**app, call), "true");
  std::string result;
  ASSERT_TRUE(pixels_pump(
      [&] {
        result = pixels_eval(**app, "window.__pixels || ''");
        return result.size() > 2;
      },
      30s));
  json r = json::parse(json::parse(result).get<std::string>());
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["ratio"], ratio) << "the view's device pixel ratio";
  EXPECT_TRUE(r["iconFace"]) << "the icon face loaded: " << r["faces"].dump();
  for (const auto& b : r["boxes"])
    EXPECT_TRUE(b["same"]) << "U+" << std::hex << int(b["p"])
                           << " is its geometry, no font glyph:\n"
                           << std::string(b["got"]);
  EXPECT_TRUE(r["late"]["changed"]) << "the face that arrives late draws other pixels";
  EXPECT_TRUE(r["late"]["same"]) << "a row painted before its face arrived is drawn in it after"
                                 << r["late"].dump();
  EXPECT_EQ(r["tiles"]["diff"], 0)
      << "tiles paint what drawing each glyph paints; first difference at "
      << r["tiles"]["first"].dump();
  ASSERT_EQ(r["icons"].size(), icons.size());
  for (size_t i = 0; i < icons.size(); ++i) {
    EXPECT_FALSE(r["icons"][i]["box"]) << "icon " << i << " is drawn, not a missing-glyph box";
    EXPECT_GT(int(r["icons"][i]["inked"]), 4 * ratio * ratio) << "icon " << i;
  }

  pixels_pump([] { return false; }, 500ms);  // the painted canvas reaches the screen
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root) / 2,
                                               gdk_window_get_height(root) / 2);
  ASSERT_NE(shot, nullptr);
  const auto path = std::filesystem::path(std::getenv("OMBREL_BUILD_DIR")) /
                    ("apps/desktop/pages/tests/term-pixels-" + std::to_string(ratio) + ".png");
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr)) << path;
  g_object_unref(shot);
  app->reset();
}

}  // namespace
