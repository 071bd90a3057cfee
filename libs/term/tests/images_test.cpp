// Image sequences, announced files, header sizes and the per-pane image store.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <zlib.h>

#include "image_bytes.h"
#include "term/images.h"
#include "term/protocols.h"

namespace fs = std::filesystem;
using namespace vsl_term::images;
using image_bytes::base64;

namespace {

TEST(ImageSequences, ItermFileArguments) {
  const std::string data = "\x89PNG-bytes";
  const std::string b = base64(data);
  // Keys match in any case with blanks around them trimmed, and a missing `inline` does not refuse
  // the file as inline=0 does. The dot keeps `photo.png` from being base64, so it stands as the
  // name itself, while the invalid byte 0xFF in a decoded name becomes U+FFFD. `data` has 10
  // bytes, so its base64 ends in "==" and losing the last character breaks the padding.
  struct Case {
    std::string payload;
    std::optional<InlineFile> want;
  } cases[] = {
      {"name=" + base64("cat.png") + ";inline=1:" + b, InlineFile{"cat.png", data}},
      {"name=" + base64("cat.png") + ";inline=0:" + b, std::nullopt},
      {"inline=1:" + b, InlineFile{"inline", data}},
      {" Name = photo.png ; size=10 ; INLINE=True :" + b, InlineFile{"photo.png", data}},
      {"name=" +
           base64("\xff"
                  "x") +
           ":" + b,
       InlineFile{"\xEF\xBF\xBD"
                  "x",
                  data}},
      {"inline=1:" + b.substr(0, b.size() - 1), std::nullopt},  // broken padding
      {"inline=1:", std::nullopt},
      {"inline=1", std::nullopt},
      {"inline=1:$$$$", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iterm_file(c.payload), c.want) << c.payload;
}

TEST(ImageSequences, GraphicsCommandsAndChunks) {
  KittyReader r;
  // The first chunk's keys hold for the whole transmission: i=1 and f=24 in the second are
  // ignored, and the third ends it because it has no m=1.
  EXPECT_EQ(r.feed("a=T,f=100,i=9,s=4,v=3,m=1;" + base64("abc")), std::nullopt);
  EXPECT_EQ(r.feed("m=1,i=1,f=24;" + base64("def")), std::nullopt);
  auto done = r.feed(";" + base64("gh"));
  Transmit want;
  want.data = "abcdefgh";
  want.id = 9;
  want.width = 4;
  want.height = 3;
  // Without c and r, a=T is shown at 10 by 5 cells, whereas a bare a=p in the table below gets 1
  // by 1.
  want.display = Place{9, 10, 5, 1, 0, 0, 0, 0};
  EXPECT_EQ(done, Kitty(want));

  EXPECT_EQ(r.feed(";" + base64("stray")), std::nullopt) << "continuation without a start";
  // c=3 has no effect since a=t asks for no display. o=z only sets the compressed flag: the data
  // is handed on as sent, not inflated.
  EXPECT_EQ(r.feed("a=t,i=2,f=32,o=z,c=3;" + base64("xyz")),
            Kitty(Transmit{"xyz", 2, 32, 0, 0, true, std::nullopt}));

  // A new transmission discards the unfinished one; so does an oversized chunk.
  r.feed("a=t,i=3,m=1;" + base64("old"));
  EXPECT_EQ(r.feed("a=t,i=4;" + base64("new")),
            Kitty(Transmit{"new", 4, 100, 0, 0, false, std::nullopt}));
  r.feed("a=t,i=5,m=1;" + base64("abc"));
  EXPECT_EQ(r.feed("m=1;" + std::string(kMaxGraphicsText, 'A')), std::nullopt);
  // Had the oversized chunk merely been skipped, this one would complete "abcend". No result shows
  // that the whole transmission was dropped.
  EXPECT_EQ(r.feed(";" + base64("end")), std::nullopt);

  // Malformed numbers and unknown keys do not spoil a command. In the last row the negative i and
  // x become 0, c=0 is raised to 1, w is capped at 4294967295, and `bad` and `cc=5` are passed
  // over. For deletions the first field is false when d=A is given, even beside an id, and for a
  // bare a=d.
  struct Case {
    std::string payload;
    std::optional<Kitty> want;
  } cases[] = {
      {"a=q,i=1;", std::nullopt},
      {"a=tt,i=1;" + base64("x"), std::nullopt},
      {"a=t,i=1;", std::nullopt},
      {"a=t,i=1;%%%%", std::nullopt},
      {"a=d,d=A,i=5", Delete{false, 5}},
      {"a=d,i=5", Delete{true, 5}},
      {"a=d", Delete{false, 0}},
      {"a=d,d=a", Delete{true, 0}},
      {"a=d,i=x,d=i,i=6", Delete{true, 6}},
      {"a=p,i=3", Place{3, 1, 1, 1, 0, 0, 0, 0}},
      {"a=p,i=-2,c=0,r=4,z=-9,x=-4,y=+2,w=99999999999,h=7,bad,cc=5",
       Place{0, 1, 4, -9, 0, 2, 4294967295u, 7}},
  };
  // A new reader for each row keeps an unfinished transmission from leaking into the next one.
  for (const auto& c : cases) EXPECT_EQ(KittyReader().feed(c.payload), c.want) << c.payload;
}

// The filter joins a chunked transmission, with the output cut at every byte.
TEST(ImageSequences, ChunksSplitAcrossReads) {
  namespace proto = vsl_term::protocols;
  // Text may arrive in several pieces depending on the cut, so the sink joins it and only the
  // total is compared.
  struct Sink final : proto::ProtoSink {
    void text(std::string_view b) override { engine += b; }
    void event(proto::ProtoEvent e) override {
      if (auto* k = std::get_if<proto::ev::Kitty>(&e)) done.push_back(std::move(k->command));
    }
    std::string engine;
    std::vector<Kitty> done;
  };
  // Seven bytes encode to 12 characters, and the split after 4 falls between base64 groups, so the
  // chunks stand for "pic" and "ture".
  const std::string b = base64("picture");
  const std::string all =
      "a\x1b_Ga=t,i=4,m=1;" + b.substr(0, 4) + "\x1b\\b\x1b_Gm=0;" + b.substr(4) + "\x1b\\c";
  // Both ends are included, which also covers the whole input in a single read. A cut right after
  // an escape byte needs the filter to hold that byte back until it sees what follows.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    // The filter keeps state between reads, so every cut starts with a fresh one.
    proto::Protocols filter;
    Sink sink;
    filter.feed(all.substr(0, cut), sink);
    filter.feed(all.substr(cut), sink);
    EXPECT_EQ(sink.engine, "abc") << cut;
    ASSERT_EQ(sink.done.size(), 1u) << cut;
    EXPECT_EQ(std::get<Transmit>(sink.done[0]).data, "picture") << cut;
  }
}

TEST(ImageHeaders, SizesOfRealFiles) {
  EXPECT_EQ(pixel_size(image_bytes::png(37, 21)), std::pair(37u, 21u));
  EXPECT_EQ(pixel_size(image_bytes::jpeg(40, 30)), std::pair(40u, 30u));
  // GIF sizes are little-endian: 0x10 0x01 is 0x0110, or 272.
  EXPECT_EQ(pixel_size(std::string("GIF89a\x10\x01\x20\x00", 10)), std::pair(272u, 32u));
  // An extended WebP stores its canvas less one in 24 bits, so 0x63 and 0x31 mean 100 and 50. The
  // length fields are left at 0 here, and the size must be found all the same.
  std::string webp = std::string("RIFF\0\0\0\0WEBPVP8X", 16) + std::string(8, '\0') +
                     std::string("\x63\0\0\x31\0\0", 6);
  EXPECT_EQ(pixel_size(webp), std::pair(100u, 50u));
  // Twenty bytes hold the signature, the chunk's length and type, and the width, but not the
  // height.
  EXPECT_EQ(pixel_size(image_bytes::png(37, 21).substr(0, 20)), std::nullopt);
  std::string damaged = image_bytes::png(37, 21);
  damaged[29] ^= 1;  // in the CRC of IHDR
  EXPECT_EQ(pixel_size(damaged), std::nullopt);
  // Twelve bytes end inside the JFIF segment, before the frame header that carries the size.
  EXPECT_EQ(pixel_size(image_bytes::jpeg(40, 30).substr(0, 12)), std::nullopt);
  EXPECT_EQ(pixel_size("plain text"), std::nullopt);
}

// A browser grows a GIF's canvas to a frame larger than its logical screen:
// the size is the screen grown to every frame the file places, wherever in
// the file that frame stands.
TEST(ImageHeaders, AGifIsAsLargeAsItsLargestFrame) {
  using image_bytes::gif;
  using image_bytes::GifFrame;
  // Only the last of 201 frames leaves the 100 by 100 screen: 90 + 30 gives 120 and 90 + 40 gives
  // 130. A reader that stopped after some number of frames would miss it.
  std::vector<GifFrame> many(200, GifFrame{3, 4, 10, 10});
  many.push_back({90, 90, 30, 40});
  // The last frame's descriptor is whole at 21 bytes from the end, cut
  // short at 22 (the frame data is 5 bytes and the trailer 1).
  const std::vector<GifFrame> late{{0, 0, 1, 1}, {0, 0, 1, 1}, {10, 20, 12000, 11000}};
  // A cut of 6 removes the trailer and the last frame's data but keeps its descriptor, so 10 +
  // 12000 and 20 + 11000 still count. A cut of 7 also takes the descriptor's final byte, and the
  // size falls back to 1 by 1. With local colours, the 12-byte table has to be skipped to reach
  // the second frame.
  struct Row {
    const char* name;
    std::string file;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  } rows[] = {
      {"frames inside the screen", gif(100, 80, {{0, 0, 100, 80}, {5, 5, 10, 10}}),
       std::pair(100u, 80u)},
      {"one large frame in a tiny screen", gif(1, 1, {{0, 0, 12000, 12000}}),
       std::pair(12000u, 12000u)},
      {"a large frame late", gif(1, 1, late), std::pair(12010u, 11020u)},
      {"past the screen after many", gif(100, 100, many), std::pair(120u, 130u)},
      {"with local colours", gif(2, 2, {{0, 0, 1, 1, true}, {1, 1, 300, 2, true}}),
       std::pair(301u, 3u)},
      {"frame data cut short", gif(1, 1, late, 6), std::pair(12010u, 11020u)},
      {"descriptor cut short", gif(1, 1, late, 7), std::pair(1u, 1u)},
      {"no screen, one frame", gif(0, 0, {{0, 0, 5, 6}}), std::pair(5u, 6u)},
      {"no screen, no frame", gif(0, 0, {}), std::nullopt},
      {"the old ten-byte header", std::string("GIF89a\x10\x01\x20\x00", 10), std::pair(272u, 32u)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(pixel_size(row.file), row.size) << row.name;
    // Compressed, the whole of it is read, however far in the frame stands.
    std::string packed(compressBound(row.file.size()), '\0');
    // compress reads `n` as the room available and sets it to the bytes written. The string is
    // then shortened to that, so no zero padding follows the stream.
    uLongf n = packed.size();
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &n,
                       reinterpret_cast<const Bytef*>(row.file.data()), row.file.size()),
              Z_OK);
    packed.resize(n);
    EXPECT_EQ(compressed_pixel_size(packed), row.size) << row.name << ", compressed";
  }
  // A byte no block begins with ends the walk, as it ends a decoder's.
  std::string stray = gif(1, 1, {});
  stray.insert(stray.size() - 1, std::string(1, '\0'));
  // The first 38 bytes of a built GIF are 19 of header and colours and 19 of loop extension, and
  // the next 23 are its frame. Inserted before the trailer, the frame lands behind the stray zero
  // and must not count.
  stray.insert(stray.size() - 1, gif(0, 0, {{0, 0, 9000, 9000}}).substr(38, 23));
  EXPECT_EQ(pixel_size(stray), std::pair(1u, 1u));
  // A frame that stands beyond the first 64 KiB of a compressed GIF.
  std::string padded = gif(1, 1, {});
  // The trailer goes, so that more blocks can follow. It returns with the final frame, whose
  // substr(38) runs to the end of its file.
  padded.pop_back();
  // Each comment extension is 3 + 64 + 1 = 68 bytes, so 1200 of them put 81600 bytes before the
  // frame.
  for (int i = 0; i < 1200; ++i)
    padded += "\x21\xfe\x40" + std::string(64, 'c') + std::string(1, '\0');
  padded += gif(0, 0, {{0, 0, 7000, 8000}}).substr(38);
  ASSERT_GT(padded.size(), 64u * 1024);
  std::string packed(compressBound(padded.size()), '\0');
  uLongf n = packed.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &n,
                     reinterpret_cast<const Bytef*>(padded.data()), padded.size()),
            Z_OK);
  packed.resize(n);
  EXPECT_EQ(pixel_size(padded), std::pair(7000u, 8000u));
  EXPECT_EQ(compressed_pixel_size(packed), std::pair(7000u, 8000u));
}

// An extended WebP is sized like a GIF: its canvas grown to every frame.
TEST(ImageHeaders, AnExtendedWebpIsAsLargeAsItsLargestFrame) {
  const auto le24 = [](std::uint32_t v) {
    return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16)};
  };
  const auto chunk = [](std::string kind, std::string body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out =
        kind +
        std::string{char(n & 0xFF), char(n >> 8 & 0xFF), char(n >> 16 & 0xFF), char(n >> 24)} +
        body;
    // RIFF chunks are padded to an even length, and the padding byte is not counted in the length
    // field. The 5-byte VP8L body below needs it.
    if (n & 1) out += '\0';
    return out;
  };
  const auto webp = [&](std::uint32_t w, std::uint32_t h, const std::string& rest) {
    return std::string("RIFF\0\0\0\0WEBP", 12) +
           chunk("VP8X", std::string("\x02\0\0\0", 4) + le24(w - 1) + le24(h - 1)) + rest;
  };
  // Offsets are stored halved, so x and y must be even to survive: 20 is written as 10 and read
  // back as 20, which gives the width 20 + 16000 = 16020.
  const auto frame = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    return chunk("ANMF",
                 le24(x / 2) + le24(y / 2) + le24(w - 1) + le24(h - 1) + std::string(4, '\0'));
  };
  // After the signature byte, width less one fills the low 14 bits and height less one the next
  // 14. 0x3fff is 16383, so the image is 16384 by 1.
  const std::string vp8l =
      chunk("VP8L", std::string("\x2f", 1) + std::string{char(0xff), char(0x3f), char(0), char(0)});
  // The frame cut to 15 bytes keeps the 8-byte chunk header, both offsets and one byte of the
  // width, so it adds nothing to the canvas.
  struct Row {
    const char* name;
    std::string file;
    std::pair<std::uint32_t, std::uint32_t> size;
  } rows[] = {
      {"the canvas alone", webp(100, 50, ""), {100, 50}},
      {"frames inside",
       webp(100, 50,
            chunk("ANIM", std::string(6, '\0')) + frame(0, 0, 100, 50) + frame(10, 10, 20, 20)),
       {100, 50}},
      {"a large frame late",
       webp(1, 1, frame(0, 0, 1, 1) + frame(0, 0, 1, 1) + frame(20, 40, 16000, 9000)),
       {16020, 9040}},
      {"an image larger than its canvas", webp(1, 1, vp8l), {16384, 1}},
      {"a frame cut short", webp(1, 1, frame(0, 0, 3000, 4000).substr(0, 15)), {1, 1}},
  };
  for (const auto& row : rows) EXPECT_EQ(pixel_size(row.file), row.size) << row.name;
}

TEST(ImageHeaders, CellsAnImageTakes) {
  // Partly covered cells count whole: 1600 by 100 scales by 0.45 to 720 by 45, and 45 pixels in
  // rows of 18 take 3 rows. The 10 by 10 image gets two rows although one would hold it. At 39
  // rows of 18 pixels the tall image is 702 high and about 14 wide, hence 2 columns.
  struct Case {
    std::uint32_t w, h, cw, ch, cols;
    CellSize want;
  } cases[] = {
      {1600, 1200, 9, 18, 80, {80, 30}},  // scaled by 0.45 to 720 by 540
      {10, 10, 9, 18, 80, {2, 2}},
      {0, 50, 9, 18, 80, {36, 14}},     // no size: 320 by 240 at most
      {1600, 100, 9, 18, 10, {80, 3}},  // a narrow terminal counts 80 columns
      {100, 5000, 9, 18, 80, {2, 39}},  // at most 39 rows
      {50, 50, 0, 0, 80, {39, 39}},     // cells of 0 pixels count as 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_cells(c.w, c.h, c.cw, c.ch, c.cols), c.want)
        << c.w << "x" << c.h << " in " << c.cols;
}

TEST(ImageStore, ReplacingAndEvicting) {
  Images store;
  Changes ch;
  EXPECT_EQ(store.add_inline("inline", 1, 4, 2, ch), 1u);
  EXPECT_EQ(store.add_inline("inline", 2, 4, 2, ch), 2u);
  EXPECT_EQ(ch.dropped, std::vector<std::uint32_t>{1});
  // The key is the name as a normalised path, in any case.
  Changes same;
  store.add_inline("/Pics//a/./Cat.PNG/", 3, 1, 2, same);
  store.add_inline("/pics/a/cat.png", 4, 1, 2, same);
  EXPECT_EQ(same.dropped, std::vector<std::uint32_t>{3});

  Changes evict;
  // Images 2 and 4 are still stored, so these six bring the inline images to eight without an
  // eviction. The ninth pushes out number 2.
  for (int i = 0; i < 6; ++i) store.add_inline("f" + std::to_string(i), 10 + i, 1, 2, evict);
  EXPECT_TRUE(evict.dropped.empty());
  store.add_inline("ninth", 20, 1, 2, evict);
  EXPECT_EQ(evict.dropped, std::vector<std::uint32_t>{2}) << "the oldest inline image leaves";

  Changes g;
  // Graphics images have a limit of their own, 16. The seventeenth evicts the first of them,
  // although older inline images are present.
  std::uint32_t first = store.kitty_image(100, 1, 1, g);
  for (std::uint32_t id = 101; id < 116; ++id) store.kitty_image(id, 1, 1, g);
  EXPECT_TRUE(g.dropped.empty());
  store.kitty_image(116, 1, 1, g);
  EXPECT_EQ(g.dropped, std::vector<std::uint32_t>{first});
  Changes again;
  std::uint32_t replaced = store.kitty_image(116, 2, 2, again);
  // Id 116 was the last one added, so the number it loses is the one just before its new number.
  EXPECT_EQ(again.dropped, std::vector<std::uint32_t>{replaced - 1});
  EXPECT_GT(replaced, first) << "numbers are never reused";

  Changes del;
  store.kitty_delete(true, 105, del);
  EXPECT_EQ(del.dropped.size(), 1u);
  // `del` accumulates: one image from the call above and the 15 graphics images left make 16. The
  // inline images are not among them.
  store.kitty_delete(false, 0, del);
  EXPECT_EQ(del.dropped.size(), 16u);
  EXPECT_FALSE(store.has_kitty(116));

  Changes batch;
  batch.added.push_back({.id = 7, .name = "a", .path = {}, .data = {}});
  batch.added.push_back({.id = 8, .name = "b", .path = {}, .data = {}});
  // Dropping an image that was added in the same batch cancels the addition, yet the number is
  // still listed as dropped.
  batch.drop(7);
  ASSERT_EQ(batch.added.size(), 1u);
  EXPECT_EQ(batch.added[0].id, 8u);
  EXPECT_EQ(batch.dropped, std::vector<std::uint32_t>{7});
}

TEST(ImageStore, VisiblePlacements) {
  Images store;
  Changes ch;
  EXPECT_EQ(store.placements({}, false), std::nullopt) << "nothing, as before";
  std::uint32_t photo = store.add_inline("photo", 1, 10, 3, ch);
  store.add_inline("old", 2, 4, 2, ch);
  std::uint32_t pic = store.kitty_image(7, 20, 20, ch);
  store.kitty_place(7, Place{7, 2, 2, -1, 1, 2, 3, 4}, true, 3, 0, 0);
  store.kitty_place(8, Place{8}, true, 9, 0, 0);  // no such image: nothing happens
  // A mark is an id, a row and a column. The photo is tied to mark 1, the old image to mark 2 and
  // the graphics image to mark 3, so an image is shown where its mark now stands.
  std::vector<vsl_term::engine::Mark> marks{{1, 5, 0}, {2, -2, 0}, {3, 0, 6}};

  auto list = store.placements(marks, false);
  ASSERT_TRUE(list);
  // Image "old" lies wholly above the screen: row -2 plus 2 rows.
  EXPECT_EQ(*list, (std::vector<Shown>{{photo, 5, 0, 10, 3, 0, true, 0, 0, 0, 0},
                                       {pic, 0, 6, 2, 2, -1, false, 1, 2, 3, 4}}));
  EXPECT_EQ(store.placements(marks, false), std::nullopt) << "the same list is reported once";

  marks[1].row = -1;  // now its last row is on the screen
  ASSERT_TRUE(store.placements(marks, false));
  EXPECT_EQ(store.placements(marks, false), std::nullopt);

  // On the alternate screen a graphics image stays at a fixed cell, and
  // leaves the store when the main screen is back.
  store.kitty_place(7, Place{7, 3, 1}, false, 0, 4, 2);
  list = store.placements(marks, true);
  ASSERT_TRUE(list);
  // Photo, old image and the fixed one make three. Placing image 7 again replaced its placement at
  // mark 3, which is also why two remain on the main screen.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->back(), (Shown{pic, 2, 4, 3, 1, 1, false, 0, 0, 0, 0}));
  list = store.placements(marks, false);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // The list without the fixed image equals the one last reported, so nothing is returned even
  // though the screen changed.
  EXPECT_EQ(store.placements(marks, true), std::nullopt) << "the fixed placement is gone for good";

  // Marks scrolled out of reach: an empty list, once.
  list = store.placements({}, false);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(store.placements({}, false), std::nullopt);
}

class AnnouncedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "images-XXXXXX").string();
    // mkdtemp writes the final name into the template, which must therefore be a modifiable
    // string. The canonical form keeps symbolic links in the temporary folder's path out of the
    // expected results.
    dir_ = fs::canonical(::mkdtemp(tmpl.data()));
    home_ = dir_ / "home";
    fs::create_directories(home_ / ".grok" / "sessions");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path put(const fs::path& p, std::string_view bytes = "x") {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are in the file when
    // the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::optional<fs::path> resolve(std::string_view text, bool with_home = true) {
    return resolve_path(dir_, with_home ? std::optional(home_) : std::nullopt, text);
  }
  fs::path dir_, home_;
};

TEST_F(AnnouncedFiles, PathsAndFileUrls) {
  auto spaced = put(dir_ / "b c.png");
  auto rel = put(dir_ / "shots" / "one.png");
  auto drive = put(dir_ / "C:" / "x.png");
  // The note is not in the working folder, so a bare name finds it only through .grok in the home
  // folder.
  auto in_grok = put(home_ / ".grok" / "note.png");
  fs::create_directories(dir_ / "folder.png");
  // The scheme matches in any case, a host name is ignored, and %20 is decoded, while a plain
  // space is accepted too. A folder is no match even if its name ends in .png.
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  } cases[] = {
      {"  " + spaced.string() + " ", spaced},
      {"file://" + (dir_ / "b%20c.png").string(), spaced},
      {"FILE://host" + (dir_ / "b%20c.png").string(), spaced},
      {"file:" + spaced.string(), spaced},
      {"file:///C:/x.png", drive},  // looked up as "C:/x.png", here relative
      {"file://host", std::nullopt},
      {"file://" + (dir_ / "%ff.png").string(), std::nullopt},  // not UTF-8
      {"shots/one.png", rel},
      {"note.png", in_grok},
      {"folder.png", std::nullopt},
      {"missing.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.text), c.want) << c.text;
}

TEST_F(AnnouncedFiles, SessionImagesAndTheSearchBelowSessions) {
  // The hex digits may be in either case, and repeated slashes and backslashes separate like one
  // slash. The last id tried below is one digit short and is refused.
  const std::string id = "0123abcd-4567-89ab-CDEF-0123456789ab";
  EXPECT_EQ(session_image("x/" + id + "//images\\shot.png"),
            std::pair(id, std::string("shot.png")));
  EXPECT_EQ(session_image(id + "/IMAGES/a.png"), std::pair(id, std::string("a.png")));
  // The folder must be written images or IMAGES, and the file must stand directly in it.
  EXPECT_EQ(session_image(id + "/Images/a.png"), std::nullopt);
  EXPECT_EQ(session_image(id + "/images/"), std::nullopt);
  EXPECT_EQ(session_image(id + "/images/a/b.png"), std::nullopt);
  EXPECT_EQ(session_image("0123abcd-4567-89ab-cdef-0123456789a/images/a.png"), std::nullopt);

  // The announced path names another project folder, %2Fold, so the file is found by its session
  // id and name alone.
  auto shot = put(home_ / ".grok/sessions/%2Fwork/" / id / "images/shot.png");
  EXPECT_EQ(resolve("/elsewhere/.grok/sessions/%2Fold/" + id + "/images/shot.png"), shot);
  EXPECT_EQ(resolve(id + "/images/shot.png"), shot);

  // The file lies four folders below sessions, the deepest level searched. Only the last part of
  // the announced path is used to find it.
  auto four = put(home_ / ".grok/sessions/a/b/c/d/Deep.PNG");
  put(home_ / ".grok/sessions/a/b/c/d/e/deeper.png");
  EXPECT_EQ(resolve("/gone/deep.png"), four) << "found by name, in any case";
  EXPECT_EQ(resolve("deeper.png"), std::nullopt) << "five levels below is too deep";
  EXPECT_EQ(resolve("deep.txt"), std::nullopt) << "only image names are searched for";
  EXPECT_EQ(resolve("deep.png", false), std::nullopt) << "no home folder, no search";
}

TEST_F(AnnouncedFiles, OnlyRegularFilesWithinTheLimitAreRead) {
  auto png = put(dir_ / "p.png", image_bytes::png(3, 2));
  EXPECT_EQ(read_image_file(png), image_bytes::png(3, 2));
  fs::create_symlink(png, dir_ / "link.png");
  EXPECT_EQ(read_image_file(dir_ / "link.png"), image_bytes::png(3, 2));

  // Resizing sets the length without writing the contents. A file of exactly the limit is read,
  // and one of 13 MiB is over it.
  auto at_limit = put(dir_ / "limit.png");
  fs::resize_file(at_limit, kMaxImageBytes);
  EXPECT_EQ(read_image_file(at_limit)->size(), kMaxImageBytes);
  auto big = put(dir_ / "big.png");
  fs::resize_file(big, 13 * 1024 * 1024);
  EXPECT_EQ(read_image_file(big), std::nullopt);

  EXPECT_EQ(read_image_file(dir_), std::nullopt);
  // Nobody opens the pipe for writing, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  EXPECT_EQ(read_image_file(dir_ / "pipe.png"), std::nullopt)
      << "a pipe is refused without blocking";
  EXPECT_EQ(resolve("pipe.png"), std::nullopt);
  EXPECT_EQ(read_image_file(dir_ / "missing.png"), std::nullopt);
}

}  // namespace
