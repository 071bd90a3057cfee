// The text of prefs.json: reading rules, the exact written form, round trips.
#include <gtest/gtest.h>

#include "prefs/prefs.h"

namespace prefs {

// Failures show the record as the file would hold it.
void PrintTo(const Prefs& p, std::ostream* os) {
  *os << write(p);
}

namespace {

// The whole text is compared, so key order, indents and the missing final newline all count. A
// changed default in Prefs or VoicePrefs has to be changed here too.
const char* kDefaultText = R"({
  "server": null,
  "keepService": false,
  "autostartSet": false,
  "mainFrame": null,
  "meters": {
    "frame": null,
    "pinned": false,
    "open": false
  },
  "laterVersion": null,
  "voice": {
    "on": true,
    "key": "Mod+KeyD",
    "mode": "toggle",
    "model": "transcribe-2.0-nano",
    "mic": null,
    "language": "en"
  },
  "others": [],
  "ownSessions": null,
  "seenOrgs": {},
  "account": null,
  "ombrelsAsked": false,
  "toRemember": [],
  "firstBeside": false,
  "toForget": [],
  "openAt": null
})";

// Sets every top-level key away from its default, so a key that the writer or the reader forgets
// shows up in the round trip. In voice, the key, mode and model keep their defaults.
Prefs full() {
  Prefs p;
  p.server = "https://home.example";
  p.keep_service = true;
  p.autostart_set = true;
  p.main_frame = Frame{10, -20.5, 1280, 800.25};
  // The four numbers take different written forms: 0.1 as a plain decimal, 1e-7 and 1e16 with an
  // exponent, and 3 with ".0" added.
  p.meters = MetersWindow{Frame{0.1, 1e-7, 1e16, 3}, true, true};
  p.later_version = "2.1.0";
  p.voice.on = false;
  p.voice.mic = "USB \"Mic\"";
  p.voice.language = "de";
  p.others = {{"https://b.example", "B"}, {"http://a.example:8080", "A\n\x01\x7f"}};
  p.own_sessions = "kept";
  // Given with z first, yet written with a first, since the map sorts its keys.
  p.seen_orgs = {{"https://z.example", {{"o1", "One"}}},
                 {"https://a.example", {{"o2", "Two"}, {"o3", "\xc3\xa9"}}}};
  p.account = account::Account{"me@example.com", {{"Home", "https://home.example"}}};
  p.ombrels_asked = true;
  p.to_remember = {{"New", "https://new.example"}};
  p.first_beside = true;
  p.to_forget = {{"/h/.ombrel-old", true}};
  p.open_at = "/notes?x=1";
  return p;
}

const char* kFullText = R"({
  "server": "https://home.example",
  "keepService": true,
  "autostartSet": true,
  "mainFrame": {
    "x": 10.0,
    "y": -20.5,
    "width": 1280.0,
    "height": 800.25
  },
  "meters": {
    "frame": {
      "x": 0.1,
      "y": 1e-7,
      "width": 1e16,
      "height": 3.0
    },
    "pinned": true,
    "open": true
  },
  "laterVersion": "2.1.0",
  "voice": {
    "on": false,
    "key": "Mod+KeyD",
    "mode": "toggle",
    "model": "transcribe-2.0-nano",
    "mic": "USB \"Mic\"",
    "language": "de"
  },
  "others": [
    {
      "origin": "https://b.example",
      "name": "B"
    },
    {
      "origin": "http://a.example:8080",
      "name": "A\n\u0001)"
                        "\x7f"
                        R"("
    }
  ],
  "ownSessions": "kept",
  "seenOrgs": {
    "https://a.example": [
      {
        "id": "o2",
        "name": "Two"
      },
      {
        "id": "o3",
        "name": "é"
      }
    ],
    "https://z.example": [
      {
        "id": "o1",
        "name": "One"
      }
    ]
  },
  "account": {
    "email": "me@example.com",
    "ombrels": [
      {
        "name": "Home",
        "address": "https://home.example"
      }
    ]
  },
  "ombrelsAsked": true,
  "toRemember": [
    {
      "name": "New",
      "address": "https://new.example"
    }
  ],
  "firstBeside": true,
  "toForget": [
    {
      "home": "/h/.ombrel-old",
      "whole": true
    }
  ],
  "openAt": "/notes?x=1"
})";

TEST(PrefsWrite, DefaultsHaveTheExactForm) {
  EXPECT_EQ(write(Prefs{}), kDefaultText);
  // Ties the two ways of getting default voice settings together, so neither can drift from the
  // other.
  EXPECT_EQ(Prefs{}.voice, prefs::VoicePrefs::defaults());
}

TEST(PrefsWrite, AFullRecordHasTheExactFormAndReadsBack) {
  EXPECT_EQ(write(full()), kFullText);
  // The reader returns an optional; compared with a plain record, an empty one counts as unequal,
  // so a refused text fails here too.
  EXPECT_EQ(read(kFullText), full());
  EXPECT_EQ(read(kDefaultText), Prefs{});
}

// The rows sit on both sides of each change of form: 1e15 is written out and 1e16 is not, 1e-5 is
// written out and 1e-6 is not. The largest double and the smallest positive one are the extremes.
TEST(PrefsWrite, NumbersTakeTheirShortestForm) {
  struct Row {
    double v;
    const char* text;
  };
  const Row rows[] = {
      {0, "0.0"},
      {-0.0, "-0.0"},
      {5, "5.0"},
      {-3, "-3.0"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {123456.75, "123456.75"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(format_number(r.v), r.text);
    // Parsing the text must give back the same double. Since -0.0 equals 0.0, only the text
    // comparison above checks the sign of zero.
    EXPECT_EQ(std::strtod(format_number(r.v).c_str(), nullptr), r.v);
  }
}

TEST(PrefsRead, MissingKeysTakeDefaultsAndUnknownKeysAreSkipped) {
  Prefs only_server;
  only_server.server = "https://a.example";
  Prefs frame_x;
  // Members missing from a frame that is present read as 0.
  frame_x.main_frame = Frame{5, 0, 0, 0};
  Prefs voice_off;
  voice_off.voice.on = false;
  Prefs by_position;
  by_position.server = "https://a.example";
  by_position.keep_service = true;
  by_position.main_frame = Frame{1, 2, 0, 0};
  // Left at the defaults: a null mic means the same as no mic key.
  Prefs mic_default;
  Prefs integral;
  // Whole numbers and exponents are accepted for a double, so 3e2 reads as 300.
  integral.main_frame = Frame{1, 2.5, 3e2, -4};

  struct Row {
    std::string text;
    Prefs expect;
  };
  // Keys are matched by case, so "Server" is an unknown key and no duplicate of "server". A list
  // fills the members in written order, here server, keepService, autostartSet and mainFrame, and
  // the members it does not reach keep their defaults; the inner frame list works the same way.
  const Row rows[] = {
      {R"({"server":"https://a.example"})", only_server},
      {R"({"server":"https://a.example","Server":"x","later":{"deep":[null]}})", only_server},
      {R"(  {"server":"https://a.example"}  )"
       "\n",
       only_server},
      {R"({"mainFrame":{"x":5}})", frame_x},
      {R"({"mainFrame":null})", Prefs{}},
      {R"({"voice":{"on":false}})", voice_off},
      {R"({"voice":{"mic":null}})", mic_default},
      {R"({"mainFrame":{"x":1,"y":2.5,"width":3e2,"height":-4}})", integral},
      {R"(["https://a.example",true,false,[1,2]])", by_position},
      {R"({"account":null,"laterVersion":null,"openAt":null,"ownSessions":null})", Prefs{}},
      {"{}", Prefs{}},
  };
  for (const auto& r : rows) {
    auto got = read(r.text);
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(got) << r.text;
    EXPECT_EQ(*got, r.expect) << r.text;
  }
}

TEST(PrefsRead, AnyBrokenValueMakesTheWholeFileUnreadable) {
  // Null is refused wherever the member is not optional, and repeated keys are refused at any
  // depth, even among the origins of seenOrgs. Also refused are an organisation lacking its id or
  // name, a number too large for a double (1e400), five values for a frame's four members, a byte
  // order mark and anything but whitespace after the record. The length 15 keeps the zero byte
  // that follows the 14 characters of the object.
  const std::string texts[] = {
      R"({"others":null})",
      R"({"server":"a","server":"b"})",
      R"({"voice":{"on":true,"on":false}})",
      R"({"seenOrgs":{"https://a":[{"id":"1"}]}})",
      R"({"seenOrgs":{"https://a":[{"name":"n"}]}})",
      R"({"seenOrgs":{"https://a":[["1"]]}})",
      R"({"seenOrgs":{"https://a":[],"https://a":[]}})",
      R"({"seenOrgs":null})",
      R"({"keepService":null})",
      R"({"keepService":1})",
      R"({"meters":null})",
      R"({"voice":null})",
      R"({"voice":{"key":null}})",
      R"({"mainFrame":{"x":"5"}})",
      R"({"mainFrame":{"x":1e400}})",
      R"({"mainFrame":[1,2,3,4,5]})",
      R"({"others":[{"origin":1}]})",
      R"({"toForget":[{"home":"h","whole":"yes"}]})",
      R"({"account":{"email":"e","ombrels":null}})",
      R"({"server":"a"} x)",
      R"({"server":"a"}{})",
      std::string("{\"server\":\"a\"}\0", 15),
      "\xEF\xBB\xBF{}",
      "{\"server\":\"\xff\"}",
      "{\"server\":\"a\"}\xff",
      "",
      "null",
      "[1,2",
  };
  // One bad value is enough for no record at all; nothing is salvaged from the rest of the text.
  for (const auto& t : texts) EXPECT_FALSE(read(t)) << t;
}

}  // namespace
}  // namespace prefs
