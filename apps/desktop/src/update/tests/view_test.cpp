// The update view: what the update window shows for each state, the words
// about the helper build, and the JSON pages read.
#include "update/view.h"

#include <gtest/gtest.h>

namespace update {
namespace {

// Starts from a default status with the window open and lets the caller change it, so a row names
// only the fields that matter to it.
Status with(const std::function<void(Status&)>& set) {
  Status s;
  s.window_open = true;
  set(s);
  return s;
}

TEST(UpdateView, TheWindowsKinds) {
  // Many rows set two states at once to pin which one wins. Restarting beats checking, checking
  // beats a ready version, and a ready 0.1.30 beats the failed install of 0.1.29. A download
  // counts as "getting" only when a version is wanted. In the last row the stored error is
  // replaced by words for the person, whereas a check error is shown as it stands.
  struct Case {
    const char* name;
    Status status;
    Asked asked;
  } cases[] = {
      {"nothing", with([](Status&) {}), {"upToDate", "0.1.28", std::nullopt}},
      {"restarting", with([](Status& s) { s.restarting = "0.1.30"; s.checking = true; }),
       {"restarting", "0.1.30", std::nullopt}},
      {"getting", with([](Status& s) { s.downloading = true; s.wanted = "0.1.30"; s.checking = true; }),
       {"getting", "0.1.30", std::nullopt}},
      {"downloading, nothing wanted", with([](Status& s) { s.downloading = true; }),
       {"upToDate", "0.1.28", std::nullopt}},
      {"downloading, checking", with([](Status& s) { s.downloading = true; s.checking = true; }),
       {"checking", std::nullopt, std::nullopt}},
      {"checking", with([](Status& s) { s.checking = true; s.ready = "0.1.30"; }),
       {"checking", std::nullopt, std::nullopt}},
      {"the check failed", with([](Status& s) { s.check_error = "no server"; s.ready = "0.1.30"; }),
       {"failed", std::nullopt, "no server"}},
      {"ready", with([](Status& s) { s.ready = "0.1.30"; s.failed = Failed{"0.1.29", "r", 5}; }),
       {"ready", "0.1.30", std::nullopt}},
      {"install failed", with([](Status& s) { s.failed = Failed{"0.1.29", "r", 5}; s.wanted = "0.1.29"; }),
       {"failed", "0.1.29", "r"}},
      {"wanted, no error", with([](Status& s) { s.wanted = "0.1.30"; }), {"getting", "0.1.30", std::nullopt}},
      {"wanted, an error",
       with([](Status& s) { s.wanted = "0.1.30"; s.error = "the platform linux-x86_64 was not found in the response's platforms"; }),
       {"failed", "0.1.30",
        "Your Ombrel has no update for this computer yet. It comes with the next Ombrel release "
        "your server takes."}},
  };
  for (const auto& c : cases) EXPECT_EQ(asked(c.status, "0.1.28"), c.asked) << c.name;
}

TEST(UpdateView, WindowKeysAreNullWhileTheWindowIsClosed) {
  Status s;
  s.downloading = true;
  s.wanted = "0.1.30";
  follow::View f;
  // The follow view has a running helper from the start, so the null "helper" below comes from the
  // closed window and not from a lack of data.
  f.running = "0.1.2070 (2026-12-08, abcdef1)";
  auto closed = make_view(s, "0.1.28", f).to_json();
  // Comparing the whole text pins the order of the keys as well as their values, and shows that
  // empty fields are written as null rather than left out.
  EXPECT_EQ(closed.dump(),
            R"({"current":"0.1.28","wanted":"0.1.30","ready":null,"restarting":null,)"
            R"("downloading":true,"error":null,"later":false,"failed":null,"check":null,)"
            R"("helper":null,"moveTo":null})");
  s.window_open = true;
  s.failed = Failed{"0.1.29", "The installer said: no", 15};
  auto open = make_view(s, "0.1.28", f).to_json();
  // The failed install of 0.1.29 does not show in "check": a download of a wanted version is
  // tested first, so the kind is "getting". The failure still appears under its own key.
  EXPECT_EQ(open["check"].dump(), R"({"kind":"getting","version":"0.1.30"})");
  EXPECT_EQ(open["failed"].dump(), R"({"version":"0.1.29","reason":"The installer said: no","retryInMinutes":15})");
  EXPECT_EQ(open["helper"], "Helper 0.1.2070 (2026-12-08, abcdef1)");
  EXPECT_TRUE(open["moveTo"].is_null());
  // A failure without a version keeps the key as null, while "checking" has no version key at all.
  EXPECT_EQ(Asked({"failed", std::nullopt, "why"}).to_json().dump(),
            R"({"kind":"failed","reason":"why","version":null})");
  EXPECT_EQ(Asked({"checking", std::nullopt, std::nullopt}).to_json().dump(), R"({"kind":"checking"})");
}

TEST(UpdateView, HelperWords) {
  // Build a is older than build b (0.1.2070 against 0.1.2080), which the last row needs to get the
  // words about moving.
  const std::string a = "0.1.2070 (2026-12-08, abcdef1)", b = "0.1.2080 (2026-12-10, 1234567)";
  auto view = [](const std::function<void(follow::View&)>& set) {
    follow::View v;
    set(v);
    return v;
  };
  // The first rows pin the order of precedence: advice hides a move, and a move hides a fetch.
  // With equal builds, or no expected one, only the running helper is named. An empty follow view
  // gives no words at all.
  struct Case {
    follow::View view;
    std::optional<std::string> words;
  } cases[] = {
      {view([&](auto& v) { v.advice = "Update the server."; v.moving = b; }), "Update the server."},
      {view([&](auto& v) { v.moving = b; v.getting = true; }), "Moving the helper to " + b + "\u2026"},
      {view([&](auto& v) { v.getting = true; }), "Getting your server's helper\u2026"},
      {view([&](auto& v) { v.getting = true; v.expected = b; }), "Getting your server's helper " + b + "\u2026"},
      {view([&](auto&) {}), std::nullopt},
      {view([&](auto& v) { v.running = a; }), "Helper " + a},
      {view([&](auto& v) { v.running = a; v.expected = a; }), "Helper " + a},
      {view([&](auto& v) { v.running = a; v.expected = b; }),
       "Helper " + a + ". Your server runs " + b + ": this computer moves to it by itself."},
  };
  // The expected words double as the row's name in a failure message, with "none" for the row that
  // expects nothing.
  for (const auto& c : cases) EXPECT_EQ(helper_words(c.view), c.words) << c.words.value_or("none");
}

}  // namespace
}  // namespace update
