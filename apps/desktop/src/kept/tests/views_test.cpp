// Attached views and their commands, through the app's dispatcher, against a
// keeper host stand-in that records what it receives.
#include <gtest/gtest.h>

#include "kept/terms.h"
#include "kept/theme.h"
#include "support.h"

namespace {

using namespace kept_test;

// Drives the terminal commands of a page from attach to detach and checks both directions of the
// traffic. Shell 7 belongs to the drawer and has a listening host at its socket, so a call goes
// through the dispatcher to that host, while frames and messages written by the host come back
// into a `Page`. The host records on its own threads, so tests wait with `got` or `eventually`
// before they compare or clear what it holds. The tests of a stuck host also change a time limit
// that outlasts the fixture, and put it back as their last step.
class Views : public KeptTest {
 protected:
  // The base comes first because it picks the keeper folder in which the host binds its socket.
  // Without the `own` entry the drawer's calls for shell 7 would be refused as not this page's.
  void SetUp() override {
    KeptTest::SetUp();
    host = std::make_unique<RecordingHost>(keeper, 7, json{{"t", "hello"}, {"proto", 1}, {"title", "zsh"}});
    own(7, "drawer");
  }
  // The base detaches the views while their host still runs; only then does the host shut its
  // sockets down and join its threads. The base has removed the folder by that time, so the host's
  // unlink finds nothing, which it ignores.
  void TearDown() override {
    KeptTest::TearDown();
    host.reset();
  }
  // What the host received, waiting until `n` requests came.
  std::vector<json> got(std::size_t n) {
    // Waits for at least `n`, not exactly `n`: the list is read again for the return, so a request
    // that came too many shows up in the caller's comparison. A timeout marks the test failed but
    // still returns what did come.
    EXPECT_TRUE(eventually([&] { return host->received().size() >= n; })) << json(host->received());
    return host->received();
  }
  std::unique_ptr<RecordingHost> host;
};

// Sizes sent before any attach are held, with the last one winning, and go out clamped once the
// host is connected. The columns 0 become 10 and the rows 65535 become 300, replacing the earlier
// 120 by 40; the cell size 300 by 0 becomes 200 by 1.
TEST_F(Views, AttachSendsTheEarlyValuesAfterTheCursorAndPaletteInOrder) {
  EXPECT_EQ(call(kDrawerView, "kept_resize", {{"id", 7}, {"cols", 120}, {"rows", 40}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call(kDrawerView, "kept_resize", {{"id", 7}, {"cols", 0}, {"rows", 65535}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call(kDrawerView, "kept_cell_px", {{"id", 7}, {"w", 300}, {"h", 0}}), json({{"ok", nullptr}}));
  // Holding the early values must not open a connection; the attach below makes the first one.
  EXPECT_EQ(host->connections(), 0u);
  auto page = std::make_shared<Page>();
  auto hello = attach(kDrawerView, 7, page);
  EXPECT_EQ(hello, json({{"ok", {{"t", "hello"}, {"proto", 1}, {"title", "zsh"}}}}));
  // Both the order and the clamped numbers count here: the cell size goes before the grid size,
  // and the replaced 120 by 40 is not sent at all.
  EXPECT_EQ(got(4), (std::vector<json>{{{"t", "cursor"}, {"shape", 1}},
                                       kept::palette_request(vsl_term::palette::active()),
                                       {{"t", "cell_px"}, {"w", 200}, {"h", 1}},
                                       {{"t", "resize"}, {"cols", 10}, {"rows", 300}}}));
  // The title was taken from the host's hello, as no title message has been sent.
  EXPECT_EQ(kept::title_of(7), "zsh");
}

TEST_F(Views, FramesAndMessagesReachThePageAndTheHostsEndIsTheLast) {
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  got(1);
  // One frame with every byte value, zero included, shows that frames pass as raw bytes and not as
  // text. The next one, of 70000 bytes, is longer than a 16-bit length could count.
  std::string frame;
  for (int i = 0; i < 256; ++i) frame.push_back(static_cast<char>(i));
  host->frame(frame);
  host->frame(std::string(70000, '\x1b'));
  // The two kinds of clip message are for the app and must not show up among the page's messages.
  // A clip whose text is no string is dropped, while a title that is no string is still passed on
  // to the page.
  host->say({{"t", "clip_ask"}});
  host->say({{"t", "clip"}, {"text", "copied"}});
  host->say({{"t", "clip"}, {"text", 5}});
  host->say({{"t", "title"}, {"title", 12}});
  host->say({{"t", "bell"}});
  host->say({{"t", "exit"}, {"code", 0}});
  // The exit message has to arrive before the connection is ended, so that "gone" can be checked
  // as the last message.
  ASSERT_TRUE(eventually([&] { return page->has_msg("exit"); }));
  host->hang_up();
  ASSERT_TRUE(eventually([&] { return page->has_msg("gone"); }));
  {
    std::lock_guard l(page->mu);
    EXPECT_EQ(page->frames, (std::vector<std::string>{frame, std::string(70000, '\x1b')}));
    // The comparison is on the text itself. The JSON library keeps object keys sorted, which is
    // why "code" stands before "t".
    EXPECT_EQ(page->raw_msgs, (std::vector<std::string>{"{\"t\":\"title\",\"title\":12}", "{\"t\":\"bell\"}",
                                                        "{\"code\":0,\"t\":\"exit\"}", "{\"t\":\"gone\"}"}));
  }
  // The copy may reach the clipboard later than the messages reach the page, so this waits for it,
  // under the fixture's lock that guards the list.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(mu);
    return clipboard == std::vector<std::string>{"copied"};
  }));
  EXPECT_EQ(kept::title_of(7), std::nullopt);
  EXPECT_NE(log().find("kept: shell 7 ended by itself or from outside (exit code 0); Ombrel's terminals "
                       "did not close it"),
            std::string::npos);
  EXPECT_EQ(call(kDrawerView, "kept_write", {{"id", 7}, {"data", "x"}}),
            json({{"err", "That terminal is not attached."}}));
  // The end of the connection removes the terminal's entry, so the write above finds nothing
  // attached.
  EXPECT_EQ(kept::terms([](kept::Terms& t) { return t.size(); }), 0u);
}

TEST_F(Views, ASecondAttachReplacesTheFirstWithoutGone) {
  auto first = std::make_shared<Page>(), second = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, first).contains("ok"));
  ASSERT_TRUE(attach(kDrawerView, 7, second).contains("ok"));
  // The host writes to its latest client, so both connections must be counted before the frame is
  // sent.
  ASSERT_TRUE(eventually([&] { return host->connections() == 2; }));
  host->frame("to the second");
  ASSERT_TRUE(eventually([&] { return second->frame_count() == 1; }));
  // The first connection was shut down; its end reached no page.
  EXPECT_EQ(first->frame_count(), 0u);
  EXPECT_TRUE(first->messages().empty());
  EXPECT_FALSE(second->has_msg("gone"));
}

// Takes the refusals in turn: a wrong view name, a page from another origin, a wrong first label,
// a card view with no card shown, a card that does not own the shell, and at last an owned shell
// with no host.
TEST_F(Views, RefusalsOfAttach) {
  auto page = std::make_shared<Page>();
  EXPECT_EQ(attach({"main", "other", "app://localhost/term.html"}, 7, page),
            json({{"err", "Only Ombrel's own terminal pages may ask this."}}));
  EXPECT_EQ(attach({"main", "drawer-term", "https://one.test/term.html"}, 7, page),
            json({{"err", "Only Ombrel's own terminal pages may ask this."}}));
  EXPECT_EQ(attach({"second", "drawer-term", "app://localhost/term.html"}, 7, page),
            json({{"err", "Only Ombrel's own terminal pages may ask this."}}));
  EXPECT_EQ(attach(kCardView, 7, page), json({{"err", "No card terminal is open."}}));
  card = kept::ShownCard{"c1", "https://one.test"};
  EXPECT_EQ(attach(kCardView, 7, page), json({{"err", "That terminal is not this page's."}}));
  // Ownership lets the drawer past the page checks, but no socket exists for shell 8, so it is the
  // connection that fails. Only the start of the error is compared, because the reason follows it.
  own(8, "drawer");
  auto gone = attach(kDrawerView, 8, page);
  ASSERT_TRUE(gone.contains("err"));
  EXPECT_TRUE(gone["err"].get<std::string>().starts_with("That shell is gone: ")) << gone;
  EXPECT_NE(log().find("kept: shell 7 could not be shown (That terminal is not this page's.)"), std::string::npos);
  EXPECT_NE(log().find("kept: shell 8 could not be shown (That shell is gone: "), std::string::npos);
}

// The twelve view commands: what each sends and answers, attached.
TEST_F(Views, TheViewCommandsByTable) {
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  // Attaching sends the cursor and the palette, two requests when no early values are held. They
  // must have arrived before the first row clears the record, or they would be counted in that
  // row.
  got(2);
  host->answer("selection", "selected words");
  // The host's "osc8" field is there to show that it is left out of the answer given to the page.
  host->answer("link", {{"url", "https://x.test"}, {"row", 2}, {"x0", 1}, {"x1", 9}, {"osc8", true}});
  // The rows depend on their order. The "q" numbers count up over the whole attachment, 1 and 2
  // for the copies and 3 for the link, and the focus row expects the 120 by 40 set by an earlier
  // resize to be sent again. A new row that asks the host a question shifts the numbers after it.
  struct Case {
    std::string command;
    json args;
    json sent;  // the requests the host received, in order
    json answer;
  } cases[] = {
      {"kept_write", {{"data", "ls\r"}}, {{{"input", "ls\r"}}}, {{"ok", nullptr}}},
      {"kept_write", {{"data", ""}}, {{{"input", ""}}}, {{"ok", nullptr}}},
      {"kept_resize", {{"cols", 65535}, {"rows", 0}}, {{{"t", "resize"}, {"cols", 500}, {"rows", 4}}}, {{"ok", nullptr}}},
      {"kept_resize", {{"cols", 120}, {"rows", 40}}, {{{"t", "resize"}, {"cols", 120}, {"rows", 40}}}, {{"ok", nullptr}}},
      {"kept_cell_px", {{"w", 0}, {"h", 500}}, {{{"t", "cell_px"}, {"w", 1}, {"h", 400}}}, {{"ok", nullptr}}},
      {"kept_mouse", {{"ev", {{"kind", "move"}, {"col", 3}, {"row", 4}}}},
       {{{"t", "mouse"}, {"kind", "motion"}, {"button", 0}, {"held", nullptr}, {"col", 3}, {"row", 4},
         {"shift", false}, {"alt", false}, {"ctrl", false}}}, {{"ok", nullptr}}},
      {"kept_mouse", {{"ev", {{"kind", "wheeldown"}, {"button", 1}, {"held", 2}, {"col", 0}, {"row", 0}, {"ctrl", true}}}},
       {{{"t", "mouse"}, {"kind", "wheel_down"}, {"button", 1}, {"held", 2}, {"col", 0}, {"row", 0},
         {"shift", false}, {"alt", false}, {"ctrl", true}}}, {{"ok", nullptr}}},
      {"kept_mouse", {{"ev", {{"kind", "Move"}, {"col", 3}, {"row", 4}}}}, json::array(), {{"err", "Not a mouse report."}}},
      {"kept_scroll", {{"delta", -50000}}, {{{"t", "scroll"}, {"delta", -10000}}}, {{"ok", nullptr}}},
      {"kept_select", {{"op", "word"}, {"col", 1}, {"row", 2}, {"right", true}},
       {{{"t", "select"}, {"op", "start"}, {"col", 1}, {"row", 2}, {"right", true}, {"kind", "word"}}}, {{"ok", nullptr}}},
      {"kept_select", {{"op", "Clear"}, {"col", 1}, {"row", 2}, {"right", false}},
       {{{"t", "select"}, {"op", "start"}, {"col", 1}, {"row", 2}, {"right", false}, {"kind", "cell"}}}, {{"ok", nullptr}}},
      {"kept_select", {{"op", "extend"}, {"col", 5}, {"row", 6}, {"right", false}},
       {{{"t", "select"}, {"op", "extend"}, {"col", 5}, {"row", 6}, {"right", false}}}, {{"ok", nullptr}}},
      {"kept_select", {{"op", "clear"}, {"col", 5}, {"row", 6}, {"right", false}},
       {{{"t", "select"}, {"op", "clear"}}}, {{"ok", nullptr}}},
      {"kept_copy", json::object(), {{{"t", "selection"}, {"q", 1}}}, {{"ok", true}}},
      {"kept_copy", {{"primary", true}}, {{{"t", "selection"}, {"q", 2}}}, {{"ok", true}}},
      {"kept_paste", {{"text", "a\nb"}}, {{{"t", "paste"}, {"text", "a\nb"}}}, {{"ok", nullptr}}},
      {"kept_paste", json::object(), {{{"t", "paste"}, {"text", "the clipboard's text"}}}, {{"ok", nullptr}}},
      {"kept_paste", {{"primary", true}}, {{{"t", "paste"}, {"text", "the primary text"}}}, {{"ok", nullptr}}},
      {"kept_link", {{"col", 4}, {"row", 2}, {"live", true}}, {{{"t", "link"}, {"col", 4}, {"row", 2}, {"q", 3}}},
       {{"ok", {{"url", "https://x.test"}, {"row", 2}, {"x0", 1}, {"x1", 9}}}}},
      {"kept_focus", {{"on", true}}, {{{"t", "focus"}, {"on", true}}, {{"t", "resize"}, {"cols", 120}, {"rows", 40}}}, {{"ok", nullptr}}},
      {"kept_focus", {{"on", false}}, {{{"t", "focus"}, {"on", false}}}, {{"ok", nullptr}}},
      {"kept_redraw", json::object(), {{{"t", "redraw"}}}, {{"ok", nullptr}}},
      {"kept_ack", {{"seq", 4294967295u}}, {{{"t", "ack"}, {"seq", 4294967295u}}}, {{"ok", nullptr}}},
  };
  // Each row runs on the same attachment with a cleared record. The id is added here, so the rows
  // leave it out.
  for (auto& c : cases) {
    host->clear();
    json args = c.args;
    args["id"] = 7;
    EXPECT_EQ(call(kDrawerView, c.command, args), c.answer) << c.command << " " << c.args;
    // A request that closes the row, so that nothing sent is still in flight.
    EXPECT_EQ(call(kDrawerView, "kept_redraw", {{"id", 7}}), json({{"ok", nullptr}}));
    // Waits for the row's requests and the closing redraw, then takes the redraw off. For a
    // refused row, such as the mouse kind "Move", `sent` is empty: one request is awaited, and
    // nothing may be left once it is removed.
    auto all = got(c.sent.size() + 1);
    all.pop_back();
    EXPECT_EQ(json(all), c.sent) << c.command << " " << c.args;
  }
  // The fixture marks primary copies with a prefix, so one list shows both the target and the
  // order of the two copies.
  EXPECT_EQ(clipboard, (std::vector<std::string>{"selected words", "primary: selected words"}));
  // A clipboard that cannot be read says why, and nothing is pasted.
  clipboard_held = "The clipboard did not answer.";
  host->clear();
  EXPECT_EQ(call(kDrawerView, "kept_paste", {{"id", 7}}), json({{"err", "The clipboard did not answer."}}));
  EXPECT_EQ(call(kDrawerView, "kept_redraw", {{"id", 7}}), json({{"ok", nullptr}}));
  // The redraw follows the failed paste on the same connection, so finding it alone proves that no
  // paste went out before it.
  EXPECT_EQ(json(got(1)), json::array({{{"t", "redraw"}}}));
  EXPECT_NE(log().find("kept: shell 7: paste: The clipboard did not answer."), std::string::npos);
}

TEST_F(Views, CopyAndLinkWhenTheHostHasNothing) {
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  // An empty selection answers false, not an error, and must leave the clipboard as it was.
  host->answer("selection", "");
  EXPECT_EQ(call(kDrawerView, "kept_copy", {{"id", 7}}), json({{"ok", false}}));
  // The span from 3 to 3 covers no cell, so it counts as no link even though a url is given.
  host->answer("link", {{"url", "u"}, {"row", 1}, {"x0", 3}, {"x1", 3}});
  EXPECT_EQ(call(kDrawerView, "kept_link", {{"id", 7}, {"col", 1}, {"row", 1}, {"live", false}}), json({{"ok", nullptr}}));
  // The empty link is still in place, but now the host has a screen text to give. The answer comes
  // from the fixture's `plain_app_link`, which hands back the text and the position it was called
  // with.
  host->answer("text", {{"screen", "a\nombrel://x"}});
  EXPECT_EQ(call(kDrawerView, "kept_link", {{"id", 7}, {"col", 1}, {"row", 1}, {"live", true}}),
            json({{"ok", {{"screen", "a\nombrel://x"}, {"col", 1}, {"row", 1}}}}));
  // The host records the request but sends no reply, so the copy ends with an error of the app's
  // own.
  host->silent("selection");
  EXPECT_EQ(call(kDrawerView, "kept_copy", {{"id", 7}}), json({{"err", "keeper: no answer"}}));
  EXPECT_TRUE(clipboard.empty());
}

TEST_F(Views, CommandsOfAViewThatIsNotAttached) {
  // Without an attachment, commands that need the host fail, while focus, ack and resize answer
  // ok. An ack does so even for shell 9, which the drawer does not own. The mouse row comes from a
  // page with no rights, yet gets the mouse error, so the report is checked before the page.
  struct Case {
    desktop_main::Caller view;
    std::string command;
    json args;
    json answer;
  } cases[] = {
      {kDrawerView, "kept_write", {{"id", 7}, {"data", "x"}}, {{"err", "That terminal is not attached."}}},
      {kDrawerView, "kept_redraw", {{"id", 7}}, {{"err", "That terminal is not attached."}}},
      {kDrawerView, "kept_copy", {{"id", 7}}, {{"err", "That terminal is not attached."}}},
      {kDrawerView, "kept_paste", {{"id", 7}}, {{"err", "That terminal is not attached."}}},
      {kDrawerView, "kept_paste", {{"id", 9}, {"primary", true}}, {{"err", "That terminal is not this page's."}}},
      {{"main", "main", "https://one.test/"}, "kept_paste", {{"id", 7}}, {{"err", "Only Ombrel's own terminal pages may ask this."}}},
      {kDrawerView, "kept_focus", {{"id", 7}, {"on", true}}, {{"ok", nullptr}}},
      {kDrawerView, "kept_ack", {{"id", 9}, {"seq", 1}}, {{"ok", nullptr}}},
      {kDrawerView, "kept_resize", {{"id", 7}, {"cols", 80}, {"rows", 24}}, {{"ok", nullptr}}},
      {kDrawerView, "kept_write", {{"id", 9}, {"data", "x"}}, {{"err", "That terminal is not this page's."}}},
      {kDrawerView, "kept_detach", {{"id", 9}}, {{"err", "That terminal is not this page's."}}},
      {{"main", "other", "app://localhost/x.html"}, "kept_mouse", {{"id", 7}, {"ev", {{"kind", "drag"}, {"col", 0}, {"row", 0}}}},
       {{"err", "Not a mouse report."}}},
      {kDrawerView, "kept_scroll", {{"id", -1}, {"delta", 0}}, nullptr},
  };
  for (auto& c : cases) {
    auto out = call(c.view, c.command, c.args);
    // A null answer stands for any error: the id -1 is refused while the arguments are read, and
    // that wording is not fixed here.
    if (c.answer.is_null())
      EXPECT_TRUE(out.contains("err")) << c.command << out;  // the dispatcher's own argument error
    else
      EXPECT_EQ(out, c.answer) << c.command << " " << c.args;
  }
  EXPECT_EQ(host->connections(), 0u);
  // The count goes up on every read, failed and primary ones too. Zero therefore means that paste
  // checks the page and the attachment before it touches the clipboard.
  EXPECT_EQ(clipboard_reads, 0) << "the clipboard was read for a page with no right to the session";
}

TEST_F(Views, DetachFromAnotherViewDetachesNothingAndTheOwnViewLetsGo) {
  own(7, "drawer");
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  // The name of the view must match the one attached; the card's name leaves the drawer's
  // attachment in place.
  kept::detach_one("card-term", 7);
  EXPECT_EQ(kept::view_of(7), "drawer-term");
  EXPECT_EQ(call(kDrawerView, "kept_detach", {{"id", 7}}), json({{"ok", nullptr}}));
  EXPECT_EQ(kept::view_of(7), std::nullopt);
  // The host may be writing to a closed connection here, which its `write` ignores. Letting go on
  // request is not reported to the page as "gone".
  host->frame("late");
  EXPECT_FALSE(page->has_msg("gone"));
}

TEST(EndedLines, ByTable) {
  EXPECT_EQ(kept::ended_line(3, kept::Closed{"why", "the app"}), "kept: shell 3 closed by Ombrel: why; ended by the app");
  // The codes -1 and null both read as no exit code, so neither is printed as a number.
  EXPECT_EQ(kept::ended_line(3, kept::ByItself{json(-1)}),
            "kept: shell 3 ended by itself or from outside (no exit code); Ombrel's terminals did not close it");
  EXPECT_EQ(kept::ended_line(3, kept::ByItself{json(nullptr)}),
            "kept: shell 3 ended by itself or from outside (no exit code); Ombrel's terminals did not close it");
  EXPECT_EQ(kept::ended_line(3, kept::FoundEnded{"its host is gone (x)", "the drawer"}),
            "kept: shell 3 found ended, not closed by Ombrel's terminals: its host is gone (x); forgotten (the drawer)");
}

}  // namespace

namespace {

// A host that stops reading never holds the command that writes to it: the
// writes queue, the view hears that its host is stuck and further writes are
// refused; once the host reads again the queue drains, the view hears so and
// the session goes on.
TEST_F(Views, AHostThatStopsReadingIsStuckAndTheWritesNeverWait) {
  // A short limit brings the stuck message quickly. The setting is not part of the app record, so
  // it has to be put back at the end.
  kept::set_stuck_after_for_tests(300ms);
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  got(2);
  // The host still takes one more frame before it pauses, so the first chunk is received and the
  // later ones pile up. The record is cleared before any chunk is written, so that no chunk is
  // lost from the count.
  host->stop_reading();
  const std::string chunk(64 * 1024, 'x');
  host->clear();
  json last;
  std::size_t accepted = 0;
  // More than the socket's buffers and the outbox together.
  for (int i = 0; i < 64 && !last.contains("err"); ++i) {
    last = call(kDrawerView, "kept_write", {{"id", 7}, {"data", chunk}});
    // Only accepted writes are counted, since the check at the end expects exactly these. The loop
    // stops at the first refusal, after 4 MiB at the latest.
    if (last.contains("ok")) ++accepted;
  }
  ASSERT_TRUE(eventually([&] { return page->has_msg("stuck"); })) << json(page->messages());
  EXPECT_EQ(call(kDrawerView, "kept_paste", {{"id", 7}, {"text", "more"}}),
            json({{"err", "That terminal's host is not reading what it is sent."}}));
  // A copy would need a reply from the host, so it is refused like the paste and does not wait for
  // one.
  EXPECT_EQ(call(kDrawerView, "kept_copy", {{"id", 7}}),
            json({{"err", "That terminal's host is not reading what it is sent."}}));
  EXPECT_FALSE(page->has_msg("gone"));

  host->read_again();
  ASSERT_TRUE(eventually([&] {
    auto m = page->messages();
    return !m.empty() && m.back() == json({{"t", "stuck"}, {"stuck", false}});
  })) << json(page->messages());
  // The view hears so once its queue is in the socket; the host may still be
  // reading it. Every accepted write arrives, whole and in order, before "ls".
  EXPECT_EQ(call(kDrawerView, "kept_write", {{"id", 7}, {"data", "ls\r"}}), json({{"ok", nullptr}}));
  // Joins the raw input in order of arrival; requests in JSON have no "input" and add nothing.
  auto input = [&] {
    std::string all;
    for (const json& m : host->received()) all += m.value("input", "");
    return all;
  };
  EXPECT_TRUE(eventually([&] { return input().ends_with("ls\r"); }));
  // With 20 accepted chunks this expects 1310720 times "x" and then "ls\r". A refused write that
  // had left even a part of itself in the queue would make the text longer.
  EXPECT_EQ(input(), std::string(accepted * chunk.size(), 'x') + "ls\r");
  EXPECT_FALSE(page->has_msg("gone"));
  kept::set_stuck_after_for_tests(kept::kStuckAfter);
}

}  // namespace

namespace {

// What the queue holds is counted as it is, JSON messages too: pastes of
// 64 KiB to a host that stopped reading fill it as writes of that size do,
// however long the host's write takes.
TEST_F(Views, PastesToAHostThatStopsReadingFillTheQueueByTheirSize) {
  // Ten minutes keep the time limit out of play, so the refusal can come only from the size of the
  // queue.
  kept::set_stuck_after_for_tests(10min);
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  got(2);
  host->stop_reading();
  const std::string chunk(64 * 1024, 'x');
  json last;
  // At most 256 pastes of 64 KiB, 16 MiB in all, so a queue that never refuses fails the check
  // below and does not loop for ever.
  int sent = 0;
  // Far more than the socket's buffers and the outbox's mebibyte together.
  for (; sent < 256 && !last.contains("err"); ++sent)
    last = call(kDrawerView, "kept_paste", {{"id", 7}, {"text", chunk}});
  EXPECT_EQ(last, json({{"err", "That terminal's host is not reading what it is sent."}}))
      << "after " << sent << " pastes";
  // The page hears of it long before the ten minutes are over, so a full queue is enough to call
  // the host stuck.
  EXPECT_TRUE(eventually([&] { return page->has_msg("stuck"); })) << json(page->messages());
  host->read_again();
  kept::set_stuck_after_for_tests(kept::kStuckAfter);
}

// One paste larger than the outbox's bound goes to a host that reads.
TEST_F(Views, APasteLargerThanTheQueuesBoundGoesToAHostThatReads) {
  auto page = std::make_shared<Page>();
  ASSERT_TRUE(attach(kDrawerView, 7, page).contains("ok"));
  got(2);
  // Twice the bound can never fit beside other data, so the bound must not be applied to a single
  // message on its own. The small paste afterwards shows that the terminal still takes input.
  const std::string big(2 * kept::kOutboxBytes, 'x');
  EXPECT_EQ(call(kDrawerView, "kept_paste", {{"id", 7}, {"text", big}}), json({{"ok", nullptr}}));
  EXPECT_EQ(call(kDrawerView, "kept_paste", {{"id", 7}, {"text", "after"}}), json({{"ok", nullptr}}));
}

}  // namespace

namespace {

// Attaching waits for the host's hello away from the calling thread: the
// dispatch call returns while a host that has not greeted yet keeps the
// attach waiting, and the answer comes once that host goes.
TEST_F(Views, AttachingToAHostThatDoesNotGreetHoldsNoCaller) {
  own(8, "drawer");
  // This socket listens but never accepts. The system completes the connection from the backlog,
  // so the attach connects and then waits for a hello that does not come.
  int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  auto path = (keeper / "8.sock").string();
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);

  auto answer = std::make_shared<Answer>();
  // Invoked directly, because `call` would block until the answer. The answer is shared with the
  // call, which goes on after `invoke` has returned.
  ASSERT_TRUE(dispatcher.invoke(std::make_unique<TestCall>(
      "kept_attach", json{{"id", 8}, {"frames", "__CHANNEL__:1"}, {"msgs", "__CHANNEL__:2"}}, kDrawerView, app,
      answer, std::make_shared<Page>())));
  {
    std::lock_guard l(answer->mu);
    EXPECT_FALSE(answer->done) << "the attach answered before its host greeted";
  }
  // Other commands of the page answer meanwhile.
  EXPECT_EQ(call(kDrawerView, "kept_resize", {{"id", 8}, {"cols", 80}, {"rows", 24}}), json({{"ok", nullptr}}));
  ::close(silent);
  // Closing the listener also drops the connection in its backlog, which ends the wait for the
  // hello. The condition is tested before sleeping, so an answer that came first is not missed.
  std::unique_lock l(answer->mu);
  answer->cv.wait(l, [&] { return answer->done; });
  EXPECT_FALSE(answer->ok) << answer->value;
  EXPECT_TRUE(answer->value.get<std::string>().starts_with("That shell is gone: ")) << answer->value;
  ::unlink(path.c_str());
}

}  // namespace
