/*
 * Cuts holes out of a web view's window and reports what that window then hits. apply() records
 * the holes under the view's label, joins the parts around them into one region and sets it as
 * both the drawn and the input shape. The report goes the other way: it takes the recorded holes
 * and tests points against the input shape read back from the window. The recorded holes are
 * shared state behind holes_mu, while the GTK calls belong to the main thread, to which report()
 * hands its question.
 */
#include "cut/cut.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

#include "cut/input_shape.h"
#include "cut/own_window.h"
#include "framework/app.h"
#include "framework/native.h"

namespace cut {

namespace {

// Stands in for the view's width and height when the shape is built: a hole from x 40 to 60 gives
// columns 0 to 40, 40 to 60 and 60 to 200000.
constexpr double kCanvas = 200000;

std::mutex holes_mu;
std::map<std::string, std::vector<Rect>>& holes_map() {
  static std::map<std::string, std::vector<Rect>> m;
  return m;
}

// The grid lines along one axis: both ends of the view and both edges of each hole. For size 100
// and a hole from 40 to 60 they are 0, 40, 60, 100.
std::vector<double> edges(double size, const std::vector<Rect>& holes, bool xs) {
  std::vector<double> out{0, size};
  for (const auto& h : holes) {
    double a = xs ? h.x : h.y, b = xs ? h.x + h.width : h.y + h.height;
    out.push_back(std::clamp(a, 0.0, size));
    out.push_back(std::clamp(b, 0.0, size));
  }
  std::sort(out.begin(), out.end());
  // Needs the sorted order. Holes that share an edge, or are clamped to the same end, would
  // otherwise leave cells of zero size.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The kept parts as whole pixels, for the window's shapes.
cairo_region_t* region_of(const std::vector<Rect>& parts) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& p : parts) {
    // The edges are rounded, not the sizes, so neighbouring parts meet without a gap. A part from
    // 10.4 to 20.8 becomes 10 to 21, where the next one starts; rounding its width of 10.4 would
    // end it at 20.
    int left = static_cast<int>(std::lround(p.x)), top = static_cast<int>(std::lround(p.y));
    int right = static_cast<int>(std::lround(p.x + p.width));
    int bottom = static_cast<int>(std::lround(p.y + p.height));
    if (right <= left || bottom <= top) continue;
    cairo_rectangle_int_t r{left, top, right - left, bottom - top};
    cairo_region_union_rectangle(region, &r);
  }
  return region;
}

}  // namespace

std::vector<Rect> kept_parts(const std::vector<Rect>& holes, double width, double height) {
  auto xs = edges(width, holes, true), ys = edges(height, holes, false);
  std::vector<Rect> out;
  for (std::size_t i = 0; i + 1 < xs.size(); ++i)
    for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
      // Every hole edge is a grid line, so a cell lies either wholly inside a hole or wholly
      // outside it, and its centre decides for all of it.
      double cx = (xs[i] + xs[i + 1]) / 2, cy = (ys[j] + ys[j + 1]) / 2;
      bool hole = std::any_of(holes.begin(), holes.end(), [&](const Rect& h) {
        return cx > h.x && cx < h.x + h.width && cy > h.y && cy < h.y + h.height;
      });
      if (!hole) out.push_back({xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]});
    }
  return out;
}

bool in_hole(const std::vector<Rect>& holes, double x, double y) {
  return std::any_of(holes.begin(), holes.end(), [&](const Rect& h) {
    return x >= h.x && x < h.x + h.width && y >= h.y && y < h.y + h.height;
  });
}

std::vector<Rect> holes_of(const std::string& label) {
  std::lock_guard lock(holes_mu);
  auto it = holes_map().find(label);
  return it == holes_map().end() ? std::vector<Rect>{} : it->second;
}

void apply(framework::App& app, const std::string& label, const std::vector<Rect>& holes) {
  auto* view = framework::native::webview(app, label);
  if (!view) return;
  GtkWidget* widget = GTK_WIDGET(view);
  {
    std::lock_guard lock(holes_mu);
    if (holes.empty())
      holes_map().erase(label);
    else
      holes_map()[label] = holes;
  }
  // Only a widget with a window of its own can be shaped.
  if (!gtk_widget_get_has_window(widget)) return;
  if (holes.empty()) {
    gtk_widget_shape_combine_region(widget, nullptr);
    gtk_widget_input_shape_combine_region(widget, nullptr);
    return;
  }
  own_window(widget);
  // The shape covers the largest view a page can ask for, so that the view
  // may grow or shrink without shaping it again.
  cairo_region_t* region = region_of(kept_parts(holes, kCanvas, kCanvas));
  gtk_widget_shape_combine_region(widget, region);
  gtk_widget_input_shape_combine_region(widget, region);
  cairo_region_destroy(region);
  // What shows through the holes is drawn again.
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_widget_queue_draw(parent);
}

nlohmann::json report_here(framework::App& app, const std::string& label) {
  auto* view = framework::native::webview(app, label);
  if (!view) return nullptr;
  GtkWidget* widget = GTK_WIDGET(view);
  auto holes = holes_of(label);
  bool windowed = gtk_widget_get_has_window(widget);
  nlohmann::json out = nlohmann::json::object();
  out["class"] = G_OBJECT_TYPE_NAME(view);
  out["holes"] = holes.size();
  out["masked"] = windowed && !holes.empty();
  // What a click would hit, by the input shape the window system holds for
  // the view's window, read back from it.
  auto shape = input_shape(widget);
  out["shapeRead"] = shape.has_value();
  auto hits = [&](double x, double y) {
    // With no shape to read, the answer is worked out: the point counts as hit unless the widget
    // has its own window and holes are recorded.
    if (!shape) return !windowed || holes.empty();
    int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(y));
    return std::any_of(shape->begin(), shape->end(), [&](const Rect& r) {
      return px >= r.x && px < r.x + r.width && py >= r.y && py < r.y + r.height;
    });
  };
  if (holes.empty()) {
    out["hitInHole"] = nullptr;
  } else {
    const auto& h = holes.front();
    out["hitInHole"] = hits(h.x + h.width / 2, h.y + h.height / 2);
  }
  out["hitClear"] = in_hole(holes, 2, 2) ? nlohmann::json(nullptr) : nlohmann::json(hits(2, 2));
  return out;
}

nlohmann::json report(framework::App& app, const std::string& label) {
  // Shared with the task, which may still run and set its value after the wait below has given up.
  auto answer = std::make_shared<std::promise<nlohmann::json>>();
  auto future = answer->get_future();
  std::weak_ptr<framework::App> weak = app.shared_from_this();
  if (!app.webview(label)) return nullptr;
  app.run_on_main([weak, label, answer] {
    auto app = weak.lock();
    answer->set_value(app ? report_here(*app, label) : nlohmann::json(nullptr));
  });
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return nullptr;
  return future.get();
}

}  // namespace cut
