/*
 * Runs key presses through GTK's simple input method and reports the outcome to a TextInputClient.
 * interpret_key_event clears answered_; the commit and preedit-changed handlers, called from
 * within the filter call, set it and pass the text on. A key that is not taken becomes a command,
 * and one taken without an answer gets its marked text here. silent_ keeps the handlers from
 * telling the client during a reset.
 */
#include "platform/appkit/text_input.h"

namespace appkit {

TextInputContext::TextInputContext(TextInputClient* client, GtkWidget* widget)
    : client_(client), widget_(widget), im_(gtk_im_context_simple_new()) {
  g_signal_connect(im_, "commit", G_CALLBACK(+[](GtkIMContext*, const char* text, gpointer self) {
                     auto* c = static_cast<TextInputContext*>(self);
                     c->answered_ = true;
                     if (!c->silent_) c->client_->insert_text(text ? text : "");
                   }),
                   this);
  g_signal_connect(im_, "preedit-changed", G_CALLBACK(+[](GtkIMContext* im, gpointer self) {
                     char* text = nullptr;
                     gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
                     std::string s = text ? text : "";
                     g_free(text);
                     auto* c = static_cast<TextInputContext*>(self);
                     c->answered_ = true;
                     if (!c->silent_) c->client_->set_marked_text(s);
                   }),
                   this);
}

TextInputContext::~TextInputContext() {
  // The handlers hold a bare pointer to this object, and im_ may outlive the unref if something
  // else holds it.
  g_signal_handlers_disconnect_by_data(im_, this);
  g_object_unref(im_);
}

void TextInputContext::interpret_key_event(const Event& event) {
  // A widget has a GdkWindow only while it is realized, so the client window is set again for each
  // key.
  if (GdkWindow* w = gtk_widget_get_window(widget_)) gtk_im_context_set_client_window(im_, w);
  answered_ = false;
  bool taken = event.gdk && (event.gdk->type == GDK_KEY_PRESS) &&
               gtk_im_context_filter_keypress(im_, &event.gdk->key);
  if (!taken) {
    client_->do_command_by_selector(command_for_key(event.key_code, event.modifier_flags));
    return;
  }
  if (!answered_) {
    // The input method took the key into a composition (a dead key) without
    // showing it: mark what the key would type, as the platform does.
    char* pre = nullptr;
    gtk_im_context_get_preedit_string(im_, &pre, nullptr, nullptr);
    // An empty preedit counts as none, and the key's own text without modifiers is marked instead.
    std::string marked =
        pre && *pre ? pre : translate_key_without_modifiers(event.key_code).value_or("");
    g_free(pre);
    client_->set_marked_text(marked);
  }
}

void TextInputContext::discard_marked_text() {
  // Resetting may announce an empty composition; the client asked for it, so
  // it is not told again.
  silent_ = true;
  gtk_im_context_reset(im_);
  silent_ = false;
}

// The flags are not read: 0x30 gives insertTab: with or without Shift. Codes outside the table
// give noop:, so the client still hears of a key that has no command.
std::string command_for_key(std::uint16_t vk, std::uint64_t) {
  switch (vk) {
    case 0x24:
    case 0x4C:
      return "insertNewline:";
    case 0x30:
      return "insertTab:";
    case 0x33:
      return "deleteBackward:";
    case 0x75:
      return "deleteForward:";
    case 0x35:
      return "cancelOperation:";
    case 0x7B:
      return "moveLeft:";
    case 0x7C:
      return "moveRight:";
    case 0x7D:
      return "moveDown:";
    case 0x7E:
      return "moveUp:";
    default:
      return "noop:";
  }
}

}  // namespace appkit
