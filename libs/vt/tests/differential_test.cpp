// Differential checks: every script of the corpus is fed to our terminal and
// to real peers (@xterm/headless under node, libvterm, and tmux), and the
// final screens are compared cell by cell on what both sides model.
//
// Corpus files: "*.esc" hold a header "# <cols> <rows> <peers...>" and escape
// notation (\e, \r, \n, \t, \b, \xHH, \\; real line breaks are ignored);
// "*.raw" hold recorded program output as is, with the header in a sidecar
// "<name>.raw.size" file. A peer is listed only where it shows what xterm
// shows; where none does, the file gives xterm's screen itself: lines
// "#> <row text>" (one per row from the top) and "#@ <row> <column>" for the
// cursor, which are not part of the input (record_xterm.py prints them from
// a real xterm).
#include <gtest/gtest.h>
#include <vterm.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/utf8.h"
#include "screen_util.h"
#include "tmux_peer.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

struct Case {
  std::string name;
  uint16_t cols = 80, rows = 24;
  bool xterm = false, vterm = false, tmux = false;
  std::string bytes;
  std::vector<std::string> expect_rows;  // xterm's screen where no peer shows it
  std::optional<std::pair<int, int>> expect_cursor;
  fs::path file;  // the decoded bytes, for node
};

std::string decode_escapes(const std::string& body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\n') continue;
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    char e = body[++i];
    switch (e) {
      case 'e':
        out += '\x1b';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'a':
        out += '\a';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x':
        out += char(std::stoi(body.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        out += '\\', out += e;
    }
  }
  return out;
}

void parse_header(const std::string& header, Case& c) {
  std::istringstream in(header);
  std::string hash, peer;
  in >> hash >> c.cols >> c.rows;
  while (in >> peer) {
    if (peer == "xterm") c.xterm = true;
    if (peer == "vterm") c.vterm = true;
    if (peer == "tmux") c.tmux = true;
  }
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<Case> load_corpus() {
  fs::path dir = fs::path(OMBREL_VT_SOURCE) / "corpus";
  std::vector<Case> cases;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path& p = entry.path();
    Case c;
    c.name = p.stem().string();
    if (p.extension() == ".esc") {
      std::string text = read_all(p);
      size_t nl = text.find('\n');
      parse_header(text.substr(0, nl), c);
      std::istringstream lines(text.substr(nl + 1));
      std::string body, line;
      while (std::getline(lines, line)) {
        if (line.starts_with("#>")) {
          c.expect_rows.push_back(line.substr(std::min<size_t>(3, line.size())));
        } else if (line.starts_with("#@ ")) {
          std::istringstream at(line.substr(3));
          int y = 0, x = 0;
          at >> y >> x;
          c.expect_cursor = {y, x};
        } else {
          body += line + '\n';
        }
      }
      c.bytes = decode_escapes(body);
    } else if (p.extension() == ".raw") {
      parse_header(read_all(p.string() + ".size"), c);
      c.bytes = read_all(p);
    } else {
      continue;
    }
    for (char& ch : c.name)
      if (!isalnum(uint8_t(ch))) ch = '_';
    cases.push_back(std::move(c));
  }
  std::sort(cases.begin(), cases.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return cases;
}

// One cell as both sides describe it.
struct Seen {
  std::string text;
  int width = 1;
  std::string fg, bg;
  std::map<std::string, bool> attrs;
};

std::string colour_name(Colour c) {
  switch (c.kind()) {
    case Colour::Kind::Default:
      return "default";
    case Colour::Kind::Indexed:
      return "idx" + std::to_string(c.index());
    case Colour::Kind::Rgb:
      return "rgb" + std::to_string(c.rgb());
  }
  return "?";
}

Seen ours(const Terminal& t, int y, int x, bool full_attrs) {
  const Cell& c = t.line(y)[size_t(x)];
  Seen s;
  s.text = base::utf8::encode(t.text(c));
  s.width = c.width() == Width::Wide ? 2 : c.width() == Width::Spacer ? 0 : 1;
  s.fg = colour_name(c.fg);
  s.bg = colour_name(c.bg);
  s.attrs["bold"] = c.has(attr::bold);
  s.attrs["italic"] = c.has(attr::italic);
  s.attrs["underline"] = c.underline() != Underline::None;
  s.attrs["blink"] = c.has(attr::blink);
  s.attrs["inverse"] = c.has(attr::inverse);
  s.attrs["strike"] = c.has(attr::strike);
  if (full_attrs) {
    s.attrs["dim"] = c.has(attr::dim);
    s.attrs["hidden"] = c.has(attr::hidden);
    s.attrs["overline"] = c.has(attr::overline);
  }
  return s;
}

bool operator==(const Seen& a, const Seen& b) {
  return a.text == b.text && a.width == b.width && a.fg == b.fg && a.bg == b.bg &&
         a.attrs == b.attrs;
}

std::string describe(const Seen& s) {
  std::string out = "'" + s.text + "' w" + std::to_string(s.width) + " fg=" + s.fg + " bg=" + s.bg;
  for (auto& [k, v] : s.attrs)
    if (v) out += " " + k;
  return out;
}

// Collects the first few differing cells into one message.
struct Diff {
  std::string report;
  int count = 0;
  void cell(int y, int x, const Seen& mine, const Seen& theirs) {
    if (mine == theirs) return;
    if (++count <= 8)
      report += "  (" + std::to_string(y) + "," + std::to_string(x) + ") ours " + describe(mine) +
                " | peer " + describe(theirs) + "\n";
  }
};

std::string json_colour(const nlohmann::json& c) {
  std::string kind = c["kind"];
  if (kind == "default") return "default";
  if (kind == "indexed") return "idx" + std::to_string(int(c["value"]));
  return "rgb" + std::to_string(int(c["value"]));
}

// The corpus and the screens node printed for it, loaded once per process.
class Corpus {
 public:
 public:
  // Runs node once for all xterm cases.
  static void run_xterm() {
    static bool done = false;
    if (done) return;
    done = true;
    fs::path dir = fs::temp_directory_path() / ("vt-diff-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream list(dir / "list");
    for (Case& c : cases()) {
      c.file = dir / (c.name + ".bin");
      std::ofstream(c.file, std::ios::binary) << c.bytes;
      if (c.xterm) list << c.cols << ' ' << c.rows << ' ' << c.file.string() << '\n';
    }
    list.close();
    std::string cmd = "node " + (fs::path(OMBREL_VT_SOURCE) / "xterm_screen.cjs").string() + " " +
                      (dir / "list").string();
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << cmd;
    std::string out;
    char buf[65536];
    while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    int status = pclose(pipe);
    fs::remove_all(dir);
    ASSERT_EQ(status, 0) << "node failed: " << cmd;
    auto all = nlohmann::json::parse(out);
    size_t i = 0;
    for (Case& c : cases())
      if (c.xterm) xterm_screens()[c.name] = all.at(i++);
  }

  static std::vector<Case>& cases() {
    static std::vector<Case> all = load_corpus();
    return all;
  }
  static std::map<std::string, nlohmann::json>& xterm_screens() {
    static std::map<std::string, nlohmann::json> m;
    return m;
  }
};

void compare_with_xterm(const Case& c) {
  Terminal t(testing::size(c.cols, c.rows, 1000));
  t.feed(c.bytes);
  const nlohmann::json& peer = Corpus::xterm_screens().at(c.name);
  Diff diff;
  for (int y = 0; y < c.rows; ++y) {
    const auto& row = peer["rows"][size_t(y)];
    for (int x = 0; x < c.cols; ++x) {
      const auto& pc = row["cells"][size_t(x)];
      Seen theirs;
      theirs.text = pc["text"];
      theirs.width = pc["width"];
      theirs.fg = json_colour(pc["fg"]);
      theirs.bg = json_colour(pc["bg"]);
      for (const char* k : {"bold", "italic", "underline", "blink", "inverse", "strike", "dim",
                            "hidden", "overline"})
        theirs.attrs[k] = pc[k];
      Seen mine = ours(t, y, x, true);
      // An empty cell and a space read the same to a person.
      if (theirs.text.empty() && mine.text == " ") mine.text.clear();
      diff.cell(y, x, mine, theirs);
    }
    EXPECT_EQ(t.line(y).wrapped(), bool(row["wrapped"])) << "soft wrap of row " << y;
  }
  EXPECT_EQ(diff.count, 0) << diff.report << "ours:\n" << testing::screen(t);
  int px = peer["cursor"][0], py = peer["cursor"][1];
  Cursor cur = t.cursor();
  int our_x = cur.col + (cur.pending_wrap ? 1 : 0);
  EXPECT_EQ(our_x, px) << "cursor column";
  EXPECT_EQ(cur.row, py) << "cursor row";
  EXPECT_EQ(t.modes().alt_screen, bool(peer["alt"]));
}

std::string vterm_colour(const VTermColor& c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
  if (VTERM_COLOR_IS_INDEXED(&c)) return "idx" + std::to_string(c.indexed.idx);
  return "rgb" + std::to_string(c.rgb.red << 16 | c.rgb.green << 8 | c.rgb.blue);
}

void compare_with_libvterm(const Case& c) {
  Terminal t(testing::size(c.cols, c.rows, 1000));
  t.feed(c.bytes);

  VTerm* vt = vterm_new(c.rows, c.cols);
  vterm_set_utf8(vt, 1);
  VTermScreen* vs = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(vs, 1);
  vterm_screen_reset(vs, 1);
  vterm_input_write(vt, c.bytes.data(), c.bytes.size());

  Diff diff;
  for (int y = 0; y < c.rows; ++y) {
    for (int x = 0; x < c.cols; ++x) {
      VTermScreenCell vc;
      vterm_screen_get_cell(vs, VTermPos{y, x}, &vc);
      Seen theirs;
      std::u32string cps;
      // libvterm marks the second half of a wide character with 0xFFFFFFFF.
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] && vc.chars[i] != uint32_t(-1);
           ++i)
        cps += char32_t(vc.chars[i]);
      theirs.text = base::utf8::encode(cps);
      // libvterm reports the second half of a wide character as an empty cell
      // of width 1 following a cell of width 2.
      theirs.width = vc.width;
      if (vc.chars[0] == uint32_t(-1)) theirs.width = 0;
      if (x > 0 && cps.empty()) {
        VTermScreenCell prev;
        vterm_screen_get_cell(vs, VTermPos{y, x - 1}, &prev);
        if (prev.width == 2) theirs.width = 0;
      }
      theirs.fg = vterm_colour(vc.fg, true);
      theirs.bg = vterm_colour(vc.bg, false);
      theirs.attrs["bold"] = vc.attrs.bold;
      theirs.attrs["italic"] = vc.attrs.italic;
      theirs.attrs["underline"] = vc.attrs.underline != 0;
      theirs.attrs["blink"] = vc.attrs.blink;
      theirs.attrs["inverse"] = vc.attrs.reverse;
      theirs.attrs["strike"] = vc.attrs.strike;
      Seen mine = ours(t, y, x, false);
      if (theirs.text.empty() && mine.text == " ") mine.text.clear();
      diff.cell(y, x, mine, theirs);
    }
  }
  EXPECT_EQ(diff.count, 0) << diff.report << "ours:\n" << testing::screen(t);
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  // libvterm places a cursor waiting to wrap differently; compare the others.
  if (!t.cursor().pending_wrap) {
    EXPECT_EQ(t.cursor().row, pos.row) << "cursor row";
    EXPECT_EQ(t.cursor().col, pos.col) << "cursor column";
  }
  vterm_free(vt);
}

// tmux's screen is read back through our own terminal: its capture (text and
// SGR styles, row by row) fed to a fresh terminal of the same size.
void compare_with_tmux(const Case& c, const testing::TmuxScreen& peer) {
  Terminal t(testing::size(c.cols, c.rows, 1000));
  t.feed(c.bytes);
  Terminal theirs_t(testing::size(c.cols, c.rows, 0));
  std::string capture = peer.capture;
  if (capture.ends_with('\n')) capture.pop_back();
  size_t at = 0;
  for (int y = 0; at <= capture.size() && y < c.rows; ++y) {
    size_t nl = std::min(capture.find('\n', at), capture.size());
    theirs_t.feed("\x1b[" + std::to_string(y + 1) + "H" + capture.substr(at, nl - at));
    at = nl + 1;
  }
  Diff diff;
  for (int y = 0; y < c.rows; ++y)
    for (int x = 0; x < c.cols; ++x) {
      Seen mine = ours(t, y, x, false), theirs = ours(theirs_t, y, x, false);
      if (theirs.text == " ") theirs.text.clear();
      if (mine.text == " ") mine.text.clear();
      diff.cell(y, x, mine, theirs);
    }
  EXPECT_EQ(diff.count, 0) << diff.report << "ours:\n"
                           << testing::screen(t) << "\ntmux:\n"
                           << testing::screen(theirs_t);
  // tmux too places a cursor waiting to wrap differently.
  if (!t.cursor().pending_wrap) {
    EXPECT_EQ(t.cursor().row, peer.cursor_y) << "cursor row";
    EXPECT_EQ(t.cursor().col, peer.cursor_x) << "cursor column";
  }
}

TEST(VtDifferential, SameScreensAsXterm) {
  ASSERT_NO_FATAL_FAILURE(Corpus::run_xterm());
  int n = 0;
  for (const Case& c : Corpus::cases()) {
    if (!c.xterm) continue;
    SCOPED_TRACE(c.name);
    compare_with_xterm(c);
    ++n;
  }
  EXPECT_GT(n, 20);
}

TEST(VtDifferential, SameScreensAsLibvterm) {
  int n = 0;
  for (const Case& c : Corpus::cases()) {
    if (!c.vterm) continue;
    SCOPED_TRACE(c.name);
    compare_with_libvterm(c);
    ++n;
  }
  EXPECT_GT(n, 15);
}

TEST(VtDifferential, SameScreensAsTmux) {
  std::vector<testing::TmuxPeer::Input> inputs;
  for (const Case& c : Corpus::cases())
    if (c.tmux) inputs.push_back({c.name, c.bytes, c.cols, c.rows});
  testing::TmuxPeer tmux;
  auto screens = tmux.screens(inputs);
  int n = 0;
  for (const Case& c : Corpus::cases()) {
    if (!c.tmux) continue;
    SCOPED_TRACE(c.name);
    auto it = screens.find(c.name);
    ASSERT_NE(it, screens.end()) << "tmux never showed the whole input";
    compare_with_tmux(c, it->second);
    ++n;
  }
  EXPECT_GT(n, 8);
}

// Where no peer shows what xterm shows, the case gives xterm's screen.
TEST(VtDifferential, SameScreensAsGiven) {
  int n = 0;
  for (const Case& c : Corpus::cases()) {
    if (c.expect_rows.empty()) continue;
    SCOPED_TRACE(c.name);
    Terminal t(testing::size(c.cols, c.rows, 1000));
    t.feed(c.bytes);
    for (int y = 0; y < c.rows; ++y) {
      std::string want = y < int(c.expect_rows.size()) ? c.expect_rows[size_t(y)] : "";
      while (want.ends_with(' ')) want.pop_back();
      EXPECT_EQ(t.line_text(y), want) << "row " << y;
    }
    if (c.expect_cursor) {
      EXPECT_EQ(t.cursor().row, c.expect_cursor->first) << "cursor row";
      EXPECT_EQ(t.cursor().col, c.expect_cursor->second) << "cursor column";
    }
    ++n;
  }
  EXPECT_GT(n, 0);
}

}  // namespace
}  // namespace vt
