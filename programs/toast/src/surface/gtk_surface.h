#pragma once
// The card windows on the desktop: borderless, always-on-top GTK windows that
// take no focus, painted with Cairo and Pango, placed in the chosen corner.
#include <gtk/gtk.h>

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "confetti/confetti.h"
#include "engine/engine.h"
#include "surface/driver.h"

namespace toast::surface {

class GtkSurface : public engine::Surface {
 public:
  explicit GtkSurface(engine::Engine& engine);
  ~GtkSurface() override;
  Driver& driver() { return driver_; }

  std::pair<layout::Rect, double> work_area(bool follow_pointer, const layout::Rect& near) override;
  std::uint64_t body_lines(const std::string& text, std::int32_t width) override;
  std::optional<std::int32_t> label_width(const std::string& text) override;
  bool create(std::uint64_t serial, const config::Config& config, std::int32_t w, std::int32_t h) override;
  void draw(const engine::Look& look) override;
  void place(std::uint64_t serial, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override;
  void restack(std::span<const std::uint64_t> serials) override;
  void alpha(std::uint64_t serial, std::uint8_t a) override;
  void show(std::uint64_t serial) override;
  void destroy(std::uint64_t serial) override;
  void timer(bool on) override { driver_.timer(on); }
  void frames(bool on) override { driver_.frames(on); }
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor() override;
  bool reduce_motion() override;
  void confetti(const layout::Rect& origin) override;
  bool os_dark() override;

  struct Card {
    GtkWidget* window = nullptr;
    std::optional<engine::Look> look;
    std::uint64_t serial = 0;
    GtkSurface* surface = nullptr;
    bool ctrl_press = false;
    std::int32_t width = 0, height = 0;
    // Where on the screen the card last saw the pointer (from when it was
    // made): only a pointer at another place has moved.
    std::optional<std::pair<std::int32_t, std::int32_t>> pointer;
    // The outline the window is cut to where no compositor blends its
    // corners (width, height, radius); none while it is not cut.
    std::optional<std::array<std::int32_t, 3>> shaped;
  };

 private:
  struct Overlay {
    GtkWidget* window = nullptr;
    layout::Rect area;
    std::vector<std::pair<confetti::Burst, engine::Instant>> bursts;
    unsigned timer = 0;
    engine::Instant shaped_at{};  // the instant the shape and the paint both show
  };
  void close_overlay();
  static void shape(Card& c);
  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_motion(GtkWidget*, GdkEventMotion*, gpointer);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing*, gpointer);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
  static gboolean on_confetti_draw(GtkWidget*, cairo_t*, gpointer);
  static gboolean on_confetti_tick(gpointer);
  void mouse(Card& c, std::uint8_t kind, double x, double y);
  // Whether the pointer moved since the card last saw it.
  static bool moved(Card& c);

  engine::Engine& engine_;
  Driver driver_;
  unsigned scheme_listener_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Card>> cards_;
  std::optional<Overlay> overlay_;
};

}  // namespace toast::surface
