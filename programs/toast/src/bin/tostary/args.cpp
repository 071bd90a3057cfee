/*
 * Turns the argument list into one of four requests or into an error message, and touches neither
 * the display nor a stream itself. The first argument alone decides between help, version and
 * serve; otherwise the options are read left to right into a single card request, stopping at the
 * first fault. Refused words and choices are quoted in the message, with escapes for what would
 * not print. The corner and the app name are kept beside the post because they are run later as
 * commands of their own, ahead of it.
 */
#include "bin/tostary/args.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "note/note.h"
#include "text/text.h"

namespace tostary {

// Ends without a newline: the code that prints it adds its own, both after an argument error and
// ahead of the help text.
const char* const kUsage =
    "usage: tostary serve\n"
    "       tostary --title TEXT [--body TEXT] [--kind info|success|warn|error]\n"
    "                  [--sticky] [--timeout SECONDS] [--silent]\n"
    "                  [--action ID:LABEL]... [--thumbnail PATH]\n"
    "                  [--corner top-right|bottom-right|top-left|bottom-left]\n"
    "                  [--app-name NAME] [--with-parent]\n"
    "       tostary --version | --help";

const char* const kHelp =
    "Notification cards on the Linux desktop, under X11 and Wayland.\n"
    "\n"
    "  serve              Long-lived: JSON commands on stdin, one per line; JSON\n"
    "                     events on stdout, one per line. Exits when stdin\n"
    "                     closes or on {\"cmd\":\"quit\"}.\n"
    "\n"
    "One card (exits once it is gone and prints how it went as one JSON line:\n"
    "an action, click or dismiss event):\n"
    "\n"
    "  --title TEXT       The card's title (or --body alone).\n"
    "  --body TEXT        Up to two lines; longer text is ellipsized.\n"
    "  --kind KIND        info (default), success, warn or error.\n"
    "  --sticky           Stays until clicked or dismissed.\n"
    "  --timeout SECONDS  How long it stays (default: 3 s, 6 s for warn and\n"
    "                     error, 10 s with buttons). Ignored with --sticky.\n"
    "  --silent           No sound.\n"
    "  --action ID:LABEL  A button (at most two; the first is primary).\n"
    "  --thumbnail PATH   A PNG or JPEG shown under the body.\n"
    "  --corner CORNER    top-right (default), bottom-right, top-left,\n"
    "                     bottom-left.\n"
    "  --app-name NAME    The windows' title.\n"
    "  --with-parent      Also ends, the card closed, when stdin closes: spawn\n"
    "                     it with stdin piped, and it goes when your program\n"
    "                     does (even if killed). Without it the card outlives\n"
    "                     the program that started it.\n"
    "\n"
    "  --version          Prints the version.\n"
    "  --help             Prints this.\n"
    "\n"
    "Exit status: 0 when the card went (or serve ended), 1 when it could not be\n"
    "shown, 2 for bad arguments.";

std::string quoted(std::string_view arg) {
  std::string out = "\"";
  for (std::size_t i = 0; i < arg.size();) {
    std::size_t begin = i;
    char32_t c = base::utf8::next(arg, i);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // The cases above continue the for loop, not just the switch, so only characters without a
    // short escape get here.
    const int8_t type = u_charType(static_cast<UChar32>(c));
    // The plain space has to be let through by name: it is itself a U_SPACE_SEPARATOR, a class
    // that is otherwise escaped so that look-alike spaces show.
    const bool printable = c == ' ' || !(type == U_CONTROL_CHAR || type == U_FORMAT_CHAR ||
                                         type == U_UNASSIGNED || type == U_LINE_SEPARATOR ||
                                         type == U_PARAGRAPH_SEPARATOR || type == U_SPACE_SEPARATOR ||
                                         type == U_SURROGATE || type == U_PRIVATE_USE_CHAR);
    if (printable) out.append(arg, begin, i - begin);
    else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
  return out + "\"";
}

namespace {

// Seconds as a decimal floating-point number, finite and not below zero, to
// whole milliseconds (halves away from zero, saturating).
std::optional<std::uint64_t> parse_seconds(const std::string& s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
          c == '+' || c == '-'))
      return std::nullopt;  // also refuses white space, hex forms, inf and NaN
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The character filter still admits text such as 1e or 1-2, where strtod stops early, hence the
  // test that it reached the end. 1e999 also passes the filter but overflows to infinity. -0 is
  // not below zero, so it is accepted and gives 0.
  if (end != s.c_str() + s.size() || !std::isfinite(v) || v < 0) return std::nullopt;
  double ms = std::round(v * 1000.0);
  // As a double this literal is 2^64, the first value that does not fit, and converting it would
  // be undefined. So 1e17 seconds, which is 1e20 ms, gives the largest uint64, while 1.5 goes on
  // to the conversion and gives 1500.
  if (ms >= 18446744073709551615.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::expected<Request, std::string> parse_args(std::span<const std::string> args) {
  using toast::protocol::KindName;
  if (args.empty()) return std::unexpected(std::string("nothing to do"));
  const std::string& first = args[0];
  // Help and version count only in first place, and what follows them is ignored; after another
  // option, as in --title x --help, they are unknown arguments.
  if (first == "-h" || first == "help" || first == "--help") return Help{};
  if (first == "-V" || first == "--version") return Version{};
  if (first == "serve") {
    if (args.size() > 1) return std::unexpected(std::string("serve takes no arguments"));
    return Serve{};
  }

  Once once;
  auto& post = once.post;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i to the value, and the loop's own ++i then steps past it. The next argument is
    // taken whatever it looks like, so --title --sticky makes a card titled "--sticky".
    auto value = [&]() -> std::expected<std::string, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", a));
      return args[++i];
    };
    // Each name here needs a branch in the chain below. The last else stands for --app-name, so a
    // name added only to this list would overwrite the app name.
    static const char* const kValueOptions[] = {"--title",  "--body",      "--kind",  "--timeout",
                                                "--action", "--thumbnail", "--corner", "--app-name"};
    bool takes_value = false;
    for (const char* o : kValueOptions) takes_value |= a == o;
    if (takes_value) {
      auto v = value();
      if (!v) return std::unexpected(v.error());
      if (a == "--title") {
        post.title = *v;
      } else if (a == "--body") {
        post.body = *v;
      } else if (a == "--kind") {
        if (*v == "info") post.kind = KindName::Info;
        else if (*v == "success") post.kind = KindName::Success;
        else if (*v == "warn" || *v == "warning") post.kind = KindName::Warn;
        else if (*v == "error") post.kind = KindName::Error;
        else return std::unexpected(fmt::format("--kind: unknown kind {}", quoted(*v)));
      } else if (a == "--timeout") {
        auto ms = parse_seconds(*v);
        if (!ms) return std::unexpected(fmt::format("--timeout: not a number of seconds: {}", quoted(*v)));
        post.timeout_ms = *ms;
      } else if (a == "--action") {
        // Only the first colon splits: open:Go: now gives the id "open" and the label "Go: now".
        // Without a colon the whole text is both id and label.
        auto colon = v->find(':');
        toast::protocol::ActionCmd action;
        if (colon == std::string::npos) action = {*v, *v};
        else action = {v->substr(0, colon), v->substr(colon + 1)};
        if (post.actions.size() == 2) return std::unexpected(std::string("--action: at most two"));
        post.actions.push_back(std::move(action));
      } else if (a == "--thumbnail") {
        post.thumbnail = *v;
      } else if (a == "--corner") {
        if (!toast::note::is_corner(*v))
          return std::unexpected(fmt::format(
              "--corner: one of top-right, bottom-right, top-left, bottom-left, not {}", quoted(*v)));
        once.corner = *v;
      } else {
        once.app_name = *v;
      }
    } else if (a == "--sticky") {
      post.sticky = true;
    } else if (a == "--silent") {
      post.sound = false;
    } else if (a == "--with-parent") {
      once.with_parent = true;
    } else {
      return std::unexpected(fmt::format("unknown argument {}", quoted(a)));
    }
  }
  // Tested only after the loop because the two options may come in either order, and one with
  // content is enough.
  if (!toast::text::has_content(post.title) && !toast::text::has_content(post.body))
    return std::unexpected(std::string("--title or --body is needed"));
  return once;
}

}  // namespace tostary
