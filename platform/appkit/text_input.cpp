#include "platform/appkit/text_input.h"

namespace appkit {

TextInputContext::TextInputContext(TextInputClient* client, GtkWidget* widget)
    : client_(client), widget_(widget), im_(gtk_im_context_simple_new()) {
  g_signal_connect(im_, "commit", G_CALLBACK(+[](GtkIMContext*, const char* text, gpointer self) {
    static_cast<TextInputContext*>(self)->client_->insert_text(text ? text : "");
  }), this);
  g_signal_connect(im_, "preedit-changed", G_CALLBACK(+[](GtkIMContext* im, gpointer self) {
    char* text = nullptr;
    gtk_im_context_get_preedit_string(im, &text, nullptr, nullptr);
    std::string s = text ? text : "";
    g_free(text);
    static_cast<TextInputContext*>(self)->client_->set_marked_text(s);
  }), this);
}

TextInputContext::~TextInputContext() {
  g_signal_handlers_disconnect_by_data(im_, this);
  g_object_unref(im_);
}

void TextInputContext::interpret_key_event(const Event& event) {
  if (GdkWindow* w = gtk_widget_get_window(widget_)) gtk_im_context_set_client_window(im_, w);
  bool taken = event.gdk && (event.gdk->type == GDK_KEY_PRESS) &&
               gtk_im_context_filter_keypress(im_, &event.gdk->key);
  if (!taken) client_->do_command_by_selector(command_for_key(event.key_code, event.modifier_flags));
}

void TextInputContext::discard_marked_text() { gtk_im_context_reset(im_); }

std::string command_for_key(std::uint16_t vk, std::uint64_t) {
  switch (vk) {
    case 0x24:
    case 0x4C: return "insertNewline:";
    case 0x30: return "insertTab:";
    case 0x33: return "deleteBackward:";
    case 0x75: return "deleteForward:";
    case 0x35: return "cancelOperation:";
    case 0x7B: return "moveLeft:";
    case 0x7C: return "moveRight:";
    case 0x7D: return "moveDown:";
    case 0x7E: return "moveUp:";
    default: return "noop:";
  }
}

}  // namespace appkit
