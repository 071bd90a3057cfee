// Files dragged onto a real web view with the pointer (xdotool under Xvfb),
// from a small GTK drag source of the test's own.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "gtk_fixture.h"
#include "vorl/webview.h"

namespace fs = std::filesystem;

namespace {

using Kind = vorl::DragDropEvent::Kind;

// Drives a real drag between two windows of this process: source_ offers files_, xdotool moves the
// pointer, and the view's handler collects what it sees in events_.
class Drag : public vorl_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // With the window at the screen's origin and the view filling it, xdotool's screen coordinates
    // equal the view's own, which the position checks rely on.
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    std::string tmpl = (fs::temp_directory_path() / "vorl-drag-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // The space in the first name makes the path differ from its URI form ("first%20file.txt"), so
    // the test also covers decoding.
    files_ = {dir_ / "first file.txt", dir_ / "second.txt"};
    for (const auto& f : files_) std::ofstream(f) << "x";
    // The source: a 100 × 100 window right of the view's, offering the files.
    source_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source_), 100, 100);
    // The source covers x 900 to 1000 and y 100 to 200, clear of the view, which ends at x 800.
    gtk_window_move(GTK_WINDOW(source_), 900, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source_), box);
    // No targets are given here; the next call adds the URI ones.
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
                       auto& files = static_cast<Drag*>(self)->files_;
                       std::vector<gchar*> uris;
                       for (const auto& f : files) uris.push_back(g_filename_to_uri(f.c_str(), nullptr, nullptr));
                       // The URI list must end in a null pointer. GTK copies the strings, so they
                       // are freed right after, and g_free accepts the null.
                       uris.push_back(nullptr);
                       gtk_selection_data_set_uris(data, uris.data());
                       for (gchar* u : uris) g_free(u);
                     }), this);
    gtk_widget_show_all(source_);
    // A press sent before both windows are mapped would miss them.
    pump_until([&] { return gtk_widget_get_mapped(source_) && gtk_widget_get_mapped(window_); });
  }
  void TearDown() override {
    gtk_widget_destroy(source_);
    fs::remove_all(dir_);
    WindowTest::TearDown();
  }
  // Presses in the source, moves over the view to (x, y) and releases there
  // (or, with `back`, moves back to the source and releases there).
  bool drag_to(int x, int y, bool back) {
    // The first move, 950 to 930, stays inside the source but is long enough to pass GTK's drag
    // threshold and start the drag. The pauses give the main loop time to handle each step. The
    // last step adds 5 to both coordinates, so drag_to(400, 300, false) releases at (405, 305).
    std::string moves = "mousemove 950 150 mousedown 1 sleep 0.2 mousemove 930 150 sleep 0.2 "
                        "mousemove 600 300 sleep 0.3 mousemove " + std::to_string(x) + " " +
                        std::to_string(y) + " sleep 0.3 mousemove " + std::to_string(x + 5) + " " +
                        std::to_string(y + 5) + " sleep 0.3 ";
    if (back) moves += "mousemove 950 150 sleep 0.3 mousemove 955 155 sleep 0.3 ";
    moves += "mouseup 1";
    std::string command = "xdotool " + moves;
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"), command.data(), nullptr};
    GPid pid = 0;
    // The command must run asynchronously: this process is both source and target, so its main
    // loop has to turn while the pointer moves. The child is left unreaped because the watch below
    // collects it.
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr))
      return false;
    bool ended = false;
    g_child_watch_add(pid, [](GPid p, gint, gpointer d) {
      *static_cast<bool*>(d) = true;
      g_spawn_close_pid(p);
    }, &ended);
    // True means only that the command ended; the drag's outcome is read from events_.
    return pump_until([&] { return ended; });
  }
  std::vector<vorl::DragDropEvent> events_;
  fs::path dir_;
  std::vector<fs::path> files_;
  GtkWidget* source_ = nullptr;
};

TEST_F(Drag, DroppedFilesReachTheHandlerWithTheirPaths) {
  vorl::WebViewBuilder b;
  b.attributes().html = "<html><body>drop here</body></html>";
  b.attributes().drag_drop_handler = [&](const vorl::DragDropEvent& e) {
    events_.push_back(e);
    return true;
  };
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->set_bounds(vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{800, 600}}));
  ASSERT_TRUE(drag_to(400, 300, false));
  // The drop can arrive after xdotool has exited, so the loop keeps running until it is seen.
  ASSERT_TRUE(pump_until([&] { return !events_.empty() && events_.back().kind == Kind::Drop; }));
  EXPECT_EQ(events_.front().kind, Kind::Enter);
  EXPECT_EQ(events_.front().paths, files_);
  EXPECT_EQ(events_.back().paths, files_);
  EXPECT_EQ(events_.back().x, 405);
  EXPECT_EQ(events_.back().y, 305);
  // Checks what lies strictly between the first and last events: for Enter, Over, Over, Drop that
  // is indexes 1 and 2.
  for (std::size_t i = 1; i + 1 < events_.size(); ++i) EXPECT_EQ(events_[i].kind, Kind::Over) << i;
}

TEST_F(Drag, ADragThatGoesBackOutLeaves) {
  vorl::WebViewBuilder b;
  b.attributes().html = "<html><body>drop here</body></html>";
  b.attributes().drag_drop_handler = [&](const vorl::DragDropEvent& e) {
    events_.push_back(e);
    return true;
  };
  auto view = b.build_as_child(window_);
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->set_bounds(vorl::Rect{vorl::LogicalPosition{0, 0}, vorl::LogicalSize{800, 600}}));
  // The pointer enters the view, then returns to the source and is released at (955, 155).
  ASSERT_TRUE(drag_to(400, 300, true));
  ASSERT_TRUE(pump_until([&] { return !events_.empty() && events_.back().kind == Kind::Leave; }));
  EXPECT_EQ(events_.front().kind, Kind::Enter);
  EXPECT_EQ(events_.front().paths, files_);
  // The release happened outside the view, so no drop may appear anywhere in the sequence, not
  // just at its end.
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(), [](auto& e) { return e.kind == Kind::Drop; }), 0);
}

}  // namespace
