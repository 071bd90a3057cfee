#pragma once
// A JSON value's compact text, kept as written, for what is sent to a page
// when the order of its keys is part of its form. It is made only by
// writing a value, so it always reads as one JSON value and may go into a
// page's script as it is.
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace base {

class JsonText {
 public:
  explicit JsonText(const nlohmann::ordered_json& value) : text_(compact(value)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace base
