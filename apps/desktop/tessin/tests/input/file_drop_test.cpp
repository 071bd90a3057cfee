// A real file drag from another window of this process onto a shell window.
#include <cstdlib>

#include "../shell_fixture.h"

namespace tessin_test {
namespace {

namespace we = ev::window_event;
using tessin::dpi::LogicalPosition;
using tessin::dpi::LogicalSize;

// Supplies the dragged data when the drop side asks for it. The null entry ends the list, and GTK
// copies the strings, so a local array is enough. The %20 must reach the target's events as a
// space.
void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  const gchar* uris[] = {"file:///tmp/one.txt", "file:///tmp/two%20words.txt", "file:///tmp/three",
                         nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// The source covers x 50 to 250 and the target x 400 to 700, and both contain y 200, so a
// horizontal drag along that line goes from one to the other.
class FileDrop : public Shell {
 protected:
  void SetUp() override {
    Shell::SetUp();
    tessin::window::WindowAttributes a;
    a.position = LogicalPosition{400, 100};
    a.inner_size = LogicalSize{300, 300};
    target = make(a);
    source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // An event box has a window of its own to receive the button press that starts a drag.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    gtk_window_move(GTK_WINDOW(source), 50, 100);
    gtk_window_resize(GTK_WINDOW(source), 200, 200);
    static GtkTargetEntry uri_list = {const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_files), nullptr);
    gtk_widget_show_all(source);
    // xdotool works on screen coordinates, so both windows must be on screen before the pointer
    // moves.
    ASSERT_TRUE(pump_until([&] {
      return gtk_widget_get_mapped(source) &&
             gtk_widget_get_mapped(GTK_WIDGET(target->ns_window()->gtk()));
    }));
    pump_a_little();
  }
  void TearDown() override {
    gtk_widget_destroy(source);
    Shell::TearDown();
  }
  // The command blocks this thread, so the loop is pumped afterwards to let both windows handle
  // what it sent.
  void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0);
    pump_a_little();
  }
  Made target;
  GtkWidget* source = nullptr;
};

TEST_F(FileDrop, HoveringAndDroppingReportEachPathInOrder) {
  xdotool("mousemove 150 200 mousedown 1");
  // Moves to 170, 265, 360, 455 and 550 with the button held: the first step starts the drag
  // inside the source, and the last two are over the target.
  for (int x = 170; x <= 550; x += 95) xdotool("mousemove " + std::to_string(x) + " 200");
  ASSERT_TRUE(pump_until([&] { return of<we::HoveredFile>(target->id()).size() == 3; }));
  EXPECT_EQ(of<we::HoveredFile>(target->id())[1].path, "/tmp/two words.txt");
  xdotool("mouseup 1");
  ASSERT_TRUE(pump_until([&] { return of<we::DroppedFile>(target->id()).size() == 3; }));
  EXPECT_EQ(of<we::DroppedFile>(target->id())[2].path, "/tmp/three");
  // A drop ends the hover without a cancellation.
  EXPECT_TRUE(of<we::HoveredFileCancelled>(target->id()).empty());
}

TEST_F(FileDrop, LeavingWithoutDroppingCancelsTheHover) {
  xdotool("mousemove 150 200 mousedown 1");
  for (int x = 170; x <= 550; x += 95) xdotool("mousemove " + std::to_string(x) + " 200");
  ASSERT_TRUE(pump_until([&] { return of<we::HoveredFile>(target->id()).size() == 3; }));
  // Goes on to 665, 780 and 895; 780 is the first point beyond the target's right edge at 700.
  // Three hovered files give one cancellation.
  for (int x = 550; x <= 900; x += 115) xdotool("mousemove " + std::to_string(x) + " 200");
  ASSERT_TRUE(pump_until([&] { return of<we::HoveredFileCancelled>(target->id()).size() == 1; }));
  // Released after the cancellation has been seen, so this is a release outside the target.
  xdotool("mouseup 1");
  EXPECT_TRUE(of<we::DroppedFile>(target->id()).empty());
}

}  // namespace
}  // namespace tessin_test
