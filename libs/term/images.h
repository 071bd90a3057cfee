#pragma once
// Inline images of a pane: reading the three image sequences (OSC 1337 File=,
// OSC 7879;image= and the APC G graphics commands), finding an announced file,
// measuring image headers, and `Images`, the per-pane store that numbers the
// images, keeps their placements and reports what changed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "term/engine.h"

namespace vsl_term::images {

// Largest decoded image a program may send or name.
inline constexpr std::size_t kMaxImageBytes = 12'582'912;
// Largest base64 text of one graphics transmission, all chunks together.
inline constexpr std::size_t kMaxGraphicsText = 16'781'312;
inline constexpr std::size_t kMaxInline = 8;
inline constexpr std::size_t kMaxGraphics = 16;

struct InlineFile {
  std::string name;  // "inline" when the sequence names none
  std::string data;  // the decoded file bytes
  bool operator==(const InlineFile&) const = default;
};

// Where and how large a graphics image is shown.
struct Place {
  std::uint32_t id = 0;
  std::uint32_t cols = 1, rows = 1;
  std::int32_t z = 1;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool keep_cursor = false;  // "C=1": the cursor stays where it is, not moved below the image
  bool operator==(const Place&) const = default;
};

struct Transmit {
  std::string data;  // decoded
  std::uint32_t id = 0;
  std::uint32_t format = 100;
  std::uint32_t width = 0, height = 0;
  bool compressed = false;
  std::optional<Place> display;  // action "T": show it at once
  bool operator==(const Transmit&) const = default;
};

struct Delete {
  bool by_id = false;  // false: every graphics image
  std::uint32_t id = 0;
  bool operator==(const Delete&) const = default;
};

using Kitty = std::variant<Transmit, Place, Delete>;

// The payload after "1337;File=": an inline file, or none when it is not
// meant inline or its data is missing, undecodable or too large.
std::optional<InlineFile> parse_iterm_file(std::string_view payload);

// Reads APC G commands (the payload after the "G") and joins chunked
// transmissions, which may span many sequences and reads.
class KittyReader {
 public:
  std::optional<Kitty> feed(std::string_view payload);
  // Forgets an unfinished chunked transmission.
  void abandon() { pending_.reset(); }

 private:
  struct Pending {
    std::string text;  // base64 gathered so far
    Transmit head;     // keys of the first chunk
  };
  std::optional<Pending> pending_;
};

// An image a pane hands its owner.
struct ImageData {
  std::uint32_t id = 0;
  std::string name;
  std::optional<std::string> path;
  std::uint32_t format = 100;
  std::uint32_t w = 0, h = 0;
  bool z = false;  // data is zlib-compressed
  std::string data;
  bool operator==(const ImageData&) const = default;
};

// Images added and numbers dropped during one batch of operations.
struct Changes {
  std::vector<ImageData> added;
  std::vector<std::uint32_t> dropped;
  // A number dropped in the batch that added it stands only in `dropped`.
  void drop(std::uint32_t id);
};

// One image shown in the terminal, as the store keeps it.
struct Placement {
  enum Kind : std::uint8_t { Anchored = 0, Fixed = 1 };
  std::uint8_t kind = Anchored;
  std::uint16_t row = 0;          // of a fixed placement
  std::uint32_t mark_or_col = 0;  // engine mark, or column of a fixed placement
  std::uint32_t image = 0;
  std::uint32_t cols = 0, rows = 0;
  std::int32_t z = 0;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint8_t is_inline = 0;
  bool operator==(const Placement&) const = default;
};

// A placement on the screen as reported to the owner. The fields stand in
// the order the keeper wire sends them in.
struct Shown {
  std::uint32_t image = 0;
  std::int32_t row = 0;  // from the top of the screen, negative above it
  std::uint16_t col = 0;
  std::uint32_t cols = 0, rows = 0;
  std::int32_t z = 0;
  bool is_inline = false;
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Shown&) const = default;
};

// The image store of one pane. Not thread-safe: the pane calls it under its
// images lock.
class Images {
 public:
  std::uint32_t add_inline(std::string_view key, std::uint32_t mark, std::uint32_t cols,
                           std::uint32_t rows, Changes& changes);
  std::uint32_t kitty_image(std::uint32_t id, std::uint32_t width, std::uint32_t height,
                            Changes& changes);
  bool has_kitty(std::uint32_t id) const;
  void kitty_place(std::uint32_t id, const Place& place, bool anchored, std::uint32_t mark,
                   std::uint16_t col, std::uint16_t row);
  void kitty_delete(bool by_id, std::uint32_t id, Changes& changes);
  bool placed() const { return !placements_.empty(); }
  // The visible placements when they differ from the list reported last.
  std::optional<std::vector<Shown>> placements(const std::vector<engine::Mark>& marks,
                                               bool alt_screen);

 private:
  struct Graphic {
    std::uint32_t id, number, width, height;
  };
  void remove(std::uint32_t number, Changes& changes);

  std::vector<std::pair<std::uint32_t, std::string>> inline_;  // number, key
  std::vector<Graphic> graphics_;
  std::vector<Placement> placements_;
  std::uint32_t next_ = 1;
  std::vector<Shown> reported_;
};

// A session image path: the 36-character session identifier and the file
// name after its "images" folder.
std::optional<std::pair<std::string, std::string>> session_image(std::string_view path);

// Finds the existing file an announced image names.
std::optional<std::filesystem::path> resolve_path(const std::optional<std::filesystem::path>& cwd,
                                                  const std::optional<std::filesystem::path>& home,
                                                  std::string_view text);

// Reads a regular file of at most kMaxImageBytes; anything else is none.
std::optional<std::string> read_image_file(const std::filesystem::path& path);

// Pixel width and height from an image's header (PNG, JPEG, GIF, WebP, BMP).
std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_size(std::string_view data);
// The same for an image sent zlib-compressed: only as much of it is inflated
// as its header takes.
std::optional<std::pair<std::uint32_t, std::uint32_t>> compressed_pixel_size(std::string_view data);

// How many cells an image of w by h pixels takes, with cells of cw by ch
// pixels in a terminal `cols` wide.
struct CellSize {
  std::uint32_t cols = 0, rows = 0;
  bool operator==(const CellSize&) const = default;
};
CellSize fit_cells(std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch,
                   std::uint32_t cols);

}  // namespace vsl_term::images
