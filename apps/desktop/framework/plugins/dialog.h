#pragma once
// The dialog plug-in: message dialogs with a confirming and a cancelling
// button, shown as GTK message dialogs on the loop's thread. The answer comes
// back on a thread of the plug-in's own, so the one who asked may block or
// take locks. A scripted answer source, when set, answers instead and no
// dialog is shown.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/plugin.h"

namespace framework::plugins {

struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  std::string title;
  std::string message;
  std::string ok_label = "OK";
  std::string cancel_label = "Cancel";
  Kind kind = Kind::Info;
};

class Dialog : public Plugin {
 public:
  using Answers = std::function<bool(const MessageDialog&)>;
  std::string name() const override { return "dialog"; }
  void setup(App& app) override;

  // Shows the dialog and returns at once. `answered` gets true for the
  // confirming button, false for the cancelling one or any other way the
  // dialog closed (also when there is no app to show it).
  void ask(MessageDialog dialog, std::function<void(bool yes)> answered);
  // Shows the dialog and waits for the person. On the loop's thread, which
  // must keep running to show it, nothing is shown and the answer is false.
  bool ask_and_wait(MessageDialog dialog);
  // Answers every later dialog with `answers` instead of showing it; none puts
  // the real dialogs back.
  void answer_with(Answers answers);

 private:
  std::weak_ptr<App> app_;
  std::mutex mu_;
  Answers answers_;
};

}  // namespace framework::plugins
