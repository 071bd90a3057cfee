#pragma once
// A real GTK window for web-view tests (under Xvfb) and a main-loop pump.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace vorl_test {

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    gtk_widget_show_all(window_);
  }
  void TearDown() override { gtk_widget_destroy(window_); }

  // Runs the main loop until `done` holds or `limit` passes; returns `done()`.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    return done();
  }
  // Runs the main loop for `span` (for checks that something did not happen).
  static void pump_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, span + std::chrono::seconds(1));
  }
  GtkWidget* window_ = nullptr;
};

}  // namespace vorl_test
