#include "framework/plugins/dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <thread>

#include "framework/app.h"
#include "platform/appkit/run_loop.h"

namespace framework::plugins {

namespace {

struct Waiting {
  std::function<void(bool)> answered;
};

// The answer goes to its own short thread, off the loop's thread.
void answer(std::function<void(bool)> answered, bool yes) {
  if (answered) std::thread([answered = std::move(answered), yes] { answered(yes); }).detach();
}

GtkMessageType message_type(MessageDialog::Kind kind) {
  switch (kind) {
    case MessageDialog::Kind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageDialog::Kind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageDialog::Kind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

// Main thread. Never a nested loop: the dialog lives in the app's loop and
// answers through its "response" signal.
void show(const MessageDialog& d, std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, message_type(d.kind),
                                             GTK_BUTTONS_NONE, "%s", d.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", d.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), d.ok_label.c_str(), GTK_RESPONSE_ACCEPT);
  // Return confirms and Escape cancels, as in a system alert.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* waiting = static_cast<Waiting*>(data);
        auto answered = std::move(waiting->answered);
        waiting->answered = nullptr;  // a second response (the destroy below) says nothing
        gtk_widget_destroy(GTK_WIDGET(self));
        if (answered) answer(std::move(answered), response == GTK_RESPONSE_ACCEPT);
      }),
      new Waiting{std::move(answered)},
      [](gpointer data, GClosure*) {
        auto* waiting = static_cast<Waiting*>(data);
        // Destroyed without a response (the app's windows went): cancelled.
        if (waiting->answered) answer(std::move(waiting->answered), false);
        delete waiting;
      },
      GConnectFlags{});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace

void Dialog::setup(App& app) {
  app_ = app.weak_from_this();
}

void Dialog::answer_with(Answers answers) {
  std::lock_guard lock(mu_);
  answers_ = std::move(answers);
}

void Dialog::ask(MessageDialog dialog, std::function<void(bool)> answered) {
  Answers scripted;
  {
    std::lock_guard lock(mu_);
    scripted = answers_;
  }
  if (scripted) return answer(std::move(answered), scripted(dialog));
  auto app = app_.lock();
  if (!app) return answer(std::move(answered), false);
  // A loop that has ended drops the job unrun: the question then counts as cancelled.
  struct Unshown {
    std::function<void(bool)> answered;
    ~Unshown() { answer(std::move(answered), false); }
  };
  auto unshown = std::make_shared<Unshown>(std::move(answered));
  app->run_on_main([dialog = std::move(dialog), unshown] {
    show(dialog, std::move(unshown->answered));
    unshown->answered = nullptr;
  });
}

bool Dialog::ask_and_wait(MessageDialog dialog) {
  if (appkit::is_main_thread()) return false;
  auto promise = std::make_shared<std::promise<bool>>();
  auto future = promise->get_future();
  ask(std::move(dialog), [promise](bool yes) { promise->set_value(yes); });
  return future.get();
}

}  // namespace framework::plugins
