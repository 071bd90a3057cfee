#pragma once
// Code requirements: the small expression language that says which code is
// trusted, for example
//   (certificate leaf = H"3a…" and (identifier "a" or identifier "b")) or cdhash H"9f…"
// Terms: `identifier "<id>"`, `certificate leaf = H"<hex>"` (the SHA-1 of the
// leaf certificate), `cdhash H"<hex>"`; joined with `and`, `or` and parentheses
// (`and` binds tighter). The "=" after `identifier` and `cdhash` is optional.
// Parentheses nest at most 64 deep; a text nested deeper does not read.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/status.h"

namespace security {

// What a code signature says about a program.
struct CodeInfo {
  std::string identifier;                 // empty for unsigned code
  std::string cdhash;                     // 40 lower-case hex digits of the code directory hash
  std::vector<std::string> certificates;  // leaf first; empty unless validly signed
};

class Requirement {
 public:
  // kReqInvalid when the text does not read.
  static std::expected<Requirement, OSStatus> compile(std::string_view text);
  bool satisfied_by(const CodeInfo& code) const;

  struct Node;

 private:
  explicit Requirement(std::shared_ptr<const Node> root) : root_(std::move(root)) {}
  std::shared_ptr<const Node> root_;
};

}  // namespace security
