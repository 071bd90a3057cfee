/*
 * Puts plain text on a GTK selection of the default display, or asks for the text there. Both
 * functions find the selection through one lookup that gives null without a display: a write then
 * returns an error, and a read calls `done` with none before it returns.
 */
#include "framework/clipboard.h"

#include <gtk/gtk.h>

namespace framework::clipboard {

namespace {

GtkClipboard* open(Selection which) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return gtk_clipboard_get_for_display(
      display, which == Selection::Primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
}

}  // namespace

base::Status write_text(const std::string& text, Selection which) {
  if (!gdk_display_get_default())
    return base::fail("There is no display, so there is no clipboard.");
  GtkClipboard* clipboard = open(which);
  if (!clipboard) return base::fail("The clipboard could not be opened.");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // A null target list of length 0 offers every format for storing; PRIMARY is left out.
  if (which == Selection::Clipboard) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

void request_text(Selection which, std::function<void(std::optional<std::string>)> done) {
  GtkClipboard* clipboard = open(which);
  if (!clipboard) return done(std::nullopt);
  using Done = std::function<void(std::optional<std::string>)>;
  gtk_clipboard_request_text(
      clipboard,
      +[](GtkClipboard*, const gchar* text, gpointer data) {
        auto* d = static_cast<Done*>(data);
        (*d)(text ? std::optional<std::string>(text) : std::nullopt);
        // The heap copy of `done` lives until this one reply.
        delete d;
      },
      new Done(std::move(done)));
}

}  // namespace framework::clipboard
