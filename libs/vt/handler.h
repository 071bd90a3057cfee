#pragma once
// What the terminal tells its owner, and the answers it asks the owner for.
//
// Every call is made from inside Terminal::feed (or end_sync, resize), on the
// thread that called it, and must not call back into the Terminal. The default of each operation is
// what a back end that does not care would want, so a back end overrides only what it needs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// The kind of a string control whose content the terminal hands over whole.
enum class StringKind : uint8_t { Osc, Dcs, Apc, Pm, Sos };

enum class DeviceAttributes : uint8_t {
  Primary,    // CSI c
  Secondary,  // CSI > c
  Tertiary,   // CSI = c
  Version,    // CSI > q (XTVERSION)
};

class Handler {
 public:
  virtual ~Handler() = default;

  // Bytes to write back to the program: answers to status, mode, cursor,
  // colour, size and attribute queries. One call per answer.
  virtual void reply(std::string_view bytes) { (void)bytes; }

  virtual void bell() {}

  // OSC 0 or 2 (and the title stack). An empty title resets it to the
  // owner's default.
  virtual void title(std::string_view text) { (void)text; }

  // OSC 7: the program's working folder as the URI it sent (file://host/path).
  virtual void working_directory(std::string_view uri) { (void)uri; }

  // OSC 52 set: `targets` are the selection letters the program named ("c",
  // "p", "s", ... or empty), `text` is the decoded data (not checked for UTF-8).
  virtual void clipboard_write(std::string_view targets, std::string_view text) {
    (void)targets;
    (void)text;
  }
  // OSC 52 read. Text to answer with, or none to leave the request unanswered.
  // May block (a back end may have to ask a viewer).
  virtual std::optional<std::string> clipboard_read(std::string_view targets) {
    (void)targets;
    return std::nullopt;
  }

  // A colour query (OSC 4, 10-19) for a slot the program did not set itself:
  // 0-255 palette, 256 + n for OSC 10 + n (256 foreground, 257 background,
  // 258 cursor). The colour as 0x00RRGGBB, or none to leave it unanswered.
  virtual std::optional<uint32_t> colour_query(int slot) {
    (void)slot;
    return std::nullopt;
  }

  // The whole answer to a device-attributes request, escape sequence
  // included; empty for no answer. The default answers as a VT220-class
  // terminal with ANSI colour: Primary "\x1b[?62;22c", Secondary
  // "\x1b[>1;10;0c", nothing else.
  virtual std::string device_attributes(DeviceAttributes kind);

  // Size of one cell in pixels, for the CSI 14 t and CSI 16 t reports.
  virtual std::pair<uint16_t, uint16_t> cell_pixels() { return {8, 16}; }  // width, height

  // A string control the terminal does not handle itself (OSC with a number it
  // does not know, DCS other than the status requests, APC, PM, SOS): the side
  // protocols (notifications, images, shell marks) that the owner may filter.
  // For OSC, `data` is everything after "OSC "; for DCS, everything after the
  // introducer (parameters, intermediates and final byte included). Strings
  // longer than Options::max_string_bytes are dropped, never cut.
  virtual void side_protocol(StringKind kind, std::string_view data) {
    (void)kind;
    (void)data;
  }

  // Synchronized output (mode 2026): called with true at every begin sequence
  // (also at a repeated one, so the owner can restart its deadline) and with
  // false when the update ends by any means.
  virtual void synchronized_update(bool begin) { (void)begin; }
};

}  // namespace vt
