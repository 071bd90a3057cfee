// Select Graphic Rendition: the pen's colours and attributes, with both the
// ';' and the ':' forms of extended colours and underline styles.
#include <fmt/format.h>

#include "vt/terminal_impl.h"

namespace vt {
namespace {

// Reads an extended colour (the part after 38, 48 or 58) starting at index i.
// Returns the index of the last parameter used.
int extended_colour(const CsiParams& p, int i, Colour& out) {
  // The ':' form carries its parts as sub-parameters, so the whole run is consumed even when the
  // kind is unknown or values are missing. For 38:2:10:20:30 subs is 4 and red sits at i + 2; with
  // a colour-space id subs is 5 and red is at i + 3.
  bool colon = p.is_sub(i + 1);
  if (colon) {
    int last = i + 1;
    while (p.is_sub(last + 1)) ++last;
    int subs = last - i;  // entries after the 38
    int kind = p.value[i + 1];
    if (kind == 5 && subs >= 2) out = Colour::indexed(uint8_t(p.value[i + 2]));
    if (kind == 2 && subs >= 4) {
      // 38:2:r:g:b, or 38:2:space:r:g:b with a colour-space id first.
      int base = subs >= 5 ? i + 3 : i + 2;
      out = Colour::rgb(uint8_t(p.value[base]), uint8_t(p.value[base + 1]),
                        uint8_t(p.value[base + 2]));
    }
    return last;
  }
  if (i + 1 >= p.count) return i;
  int kind = p.value[i + 1];
  if (kind == 5) {
    if (i + 2 < p.count) out = Colour::indexed(uint8_t(p.value[i + 2]));
    // A sequence cut short leaves the colour alone and returns the last index, which ends the loop
    // in sgr().
    return std::min(i + 2, p.count - 1);
  }
  if (kind == 2) {
    if (i + 4 < p.count)
      out = Colour::rgb(uint8_t(p.value[i + 2]), uint8_t(p.value[i + 3]), uint8_t(p.value[i + 4]));
    return std::min(i + 4, p.count - 1);
  }
  return i + 1;
}

void set_underline(uint16_t& attrs, int style) {
  // The old field is cleared first: or-ing style 1 over an existing 2 would give 3.
  attrs = uint16_t((attrs & ~attr::underline_mask) | (style & 7) << attr::underline_shift);
}

}  // namespace

// A lasting change of the underline colour or the link has to be followed by this call, since
// pen_extra is the one handle that stands for both.
void Terminal::Impl::update_pen_extra() {
  pen_extra = handles.extra(pen.underline_colour, pen.link);
}

void Terminal::Impl::sgr(const CsiParams& params) {
  Colour old_ul = pen.underline_colour;
  uint16_t& a = pen.attrs;
  static const CsiParams kReset = [] {
    CsiParams r{};
    r.value[0] = 0;
    r.count = 1;
    return r;
  }();
  // An empty parameter list acts as a single 0, so it resets the pen.
  const CsiParams& p = params.count ? params : kReset;
  // Cases that take more than one entry move i to the last one they used; the loop's own step goes
  // on from there.
  for (int i = 0; i < p.count; ++i) {
    int v = p.value[i];
    switch (v) {
      // A reset spares the protect bit and the hyperlink, since neither is set through this
      // sequence: hyperlink_osc() opens and closes the link.
      case 0: {
        uint16_t keep = a & attr::protect;
        uint32_t link = pen.link;
        pen = Style{};
        pen.attrs = keep;
        pen.link = link;
        break;
      }
      case 1:
        a |= attr::bold;
        break;
      case 2:
        a |= attr::dim;
        break;
      case 3:
        a |= attr::italic;
        break;
      case 4: {
        // 4:3 picks style 3 and 4:0 removes the underline; a style above 5 falls back to 1.
        int style = 1;
        if (p.is_sub(i + 1)) {
          style = p.value[++i];
          if (style > 5) style = 1;
        }
        set_underline(a, style);
        break;
      }
      case 5:
      case 6:
        a |= attr::blink;
        break;
      case 7:
        a |= attr::inverse;
        break;
      case 8:
        a |= attr::hidden;
        break;
      case 9:
        a |= attr::strike;
        break;
      case 21:
        set_underline(a, 2);
        break;
      case 22:
        a &= uint16_t(~(attr::bold | attr::dim));
        break;
      case 23:
        a &= uint16_t(~attr::italic);
        break;
      case 24:
        set_underline(a, 0);
        break;
      case 25:
        a &= uint16_t(~attr::blink);
        break;
      case 27:
        a &= uint16_t(~attr::inverse);
        break;
      case 28:
        a &= uint16_t(~attr::hidden);
        break;
      case 29:
        a &= uint16_t(~attr::strike);
        break;
      case 38:
        i = extended_colour(p, i, pen.fg);
        break;
      case 39:
        pen.fg = Colour();
        break;
      case 48:
        i = extended_colour(p, i, pen.bg);
        break;
      case 49:
        pen.bg = Colour();
        break;
      case 53:
        a |= attr::overline;
        break;
      case 55:
        a &= uint16_t(~attr::overline);
        break;
      case 58:
        i = extended_colour(p, i, pen.underline_colour);
        break;
      case 59:
        pen.underline_colour = Colour();
        break;
      default:
        // Codes 30 to 37 give palette entries 0 to 7, and 90 to 97 the bright entries 8 to 15, so
        // 93 becomes 11.
        if (v >= 30 && v <= 37)
          pen.fg = Colour::indexed(uint8_t(v - 30));
        else if (v >= 40 && v <= 47)
          pen.bg = Colour::indexed(uint8_t(v - 40));
        else if (v >= 90 && v <= 97)
          pen.fg = Colour::indexed(uint8_t(v - 90 + 8));
        else if (v >= 100 && v <= 107)
          pen.bg = Colour::indexed(uint8_t(v - 100 + 8));
        // Stray sub-parameters of anything else are skipped with it.
        while (p.is_sub(i + 1)) ++i;
    }
  }
  if (!(pen.underline_colour == old_ul)) update_pen_extra();
}

std::string Terminal::Impl::sgr_report() const {
  // The leading 0 makes the report complete in itself: sent back, it first clears what the pen
  // held.
  std::string s = "0";
  uint16_t a = pen.attrs;
  if (a & attr::bold) s += ";1";
  if (a & attr::dim) s += ";2";
  if (a & attr::italic) s += ";3";
  if (int u = (a & attr::underline_mask) >> attr::underline_shift)
    s += u == 1 ? ";4" : fmt::format(";4:{}", u);
  if (a & attr::blink) s += ";5";
  if (a & attr::inverse) s += ";7";
  if (a & attr::hidden) s += ";8";
  if (a & attr::strike) s += ";9";
  if (a & attr::overline) s += ";53";
  // A default colour adds nothing. The empty field after the 2 is the colour-space id, so
  // extended_colour() finds red at i + 3; 0xFF8000 as foreground becomes 38:2::255:128:0.
  auto colour = [&](Colour c, int base) {
    if (c.kind() == Colour::Kind::Indexed) s += fmt::format(";{}:5:{}", base, c.index());
    if (c.kind() == Colour::Kind::Rgb)
      s += fmt::format(";{}:2::{}:{}:{}", base, c.rgb() >> 16, (c.rgb() >> 8) & 0xFF,
                       c.rgb() & 0xFF);
  };
  colour(pen.fg, 38);
  colour(pen.bg, 48);
  colour(pen.underline_colour, 58);
  return s;
}

}  // namespace vt
