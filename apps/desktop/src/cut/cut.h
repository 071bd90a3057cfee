#pragma once
// Holes of a terminal view: rectangles in the view's own points (origin at
// its top-left corner, y downwards) where the page below must stay visible
// and take the clicks. The view keeps the parts around them: its window's
// shape (what is drawn) and input shape (what is hit) are their union, so a
// hole is neither painted nor hit and the view below shows and answers.
//
// The holes of each view are kept by the view's label; a view's holes are
// set to none before it goes away.
//
// The parts and the hit test are pure; applying them shapes the native web
// view's window.
// Tier: foundation — uses only other foundation modules.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {
class App;
}

namespace cut {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The parts of (0, 0, width, height) that no hole covers: the grid of every
// hole edge (clamped to the view), its cells by column, each cell kept when
// its centre lies strictly inside no hole. The parts never overlap.
std::vector<Rect> kept_parts(const std::vector<Rect>& holes, double width, double height);

// Whether a point of the view falls in a hole: a hole's left and top edges
// belong to it, its right and bottom edges do not.
bool in_hole(const std::vector<Rect>& holes, double x, double y);

// Main thread. Shapes the web view labelled `label` to leave `holes` out;
// no holes gives it back its whole shape. Nothing happens for a label with
// no web view.
void apply(framework::App& app, const std::string& label, const std::vector<Rect>& holes);

// A copy of the view's holes; empty when it has none.
std::vector<Rect> holes_of(const std::string& label);

// Main thread. The cut state of the view, or null when there is no such
// view: "class", "hitClear", "hitInHole", "holes", "masked", "shapeRead";
// the hit figures come from the input shape the window system holds.
nlohmann::json report_here(framework::App& app, const std::string& label);
// Any thread but the main one: `report_here` on the main thread, waited for
// at most 5 seconds; null when the view is gone or nothing came in time.
nlohmann::json report(framework::App& app, const std::string& label);

}  // namespace cut
