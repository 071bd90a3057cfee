#pragma once
// The system input method, over GTK's simple input method (compose and dead
// keys): a key press handed to it may mark text being composed, insert text,
// or come back as a command for the client.
#include <gtk/gtk.h>

#include <string>

#include "platform/appkit/event.h"

namespace appkit {

class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  virtual void insert_text(const std::string& text) = 0;
  virtual void set_marked_text(const std::string& text) = 0;
  // A key the input method did not take, as a command ("insertNewline:", ...).
  virtual void do_command_by_selector(const std::string& selector) = 0;
};

class TextInputContext {
 public:
  TextInputContext(TextInputClient* client, GtkWidget* widget);
  ~TextInputContext();
  TextInputContext(const TextInputContext&) = delete;
  TextInputContext& operator=(const TextInputContext&) = delete;

  // interpretKeyEvents: with one key-down event read from GDK.
  void interpret_key_event(const Event& event);
  void discard_marked_text();
  TextInputClient* client() const { return client_; }

 private:
  TextInputClient* client_;
  GtkWidget* widget_;
  GtkIMContext* im_;
  bool answered_ = false;
  bool silent_ = false;
};

// The command a key stands for when the input method leaves it.
std::string command_for_key(std::uint16_t virtual_key, std::uint64_t flags);

}  // namespace appkit
