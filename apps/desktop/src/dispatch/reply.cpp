/*
 * Gives a call its one answer. Each answering path moves the call out of the Reply first, so a
 * later answer, or the destructor, finds null and does nothing.
 */
#include <fmt/format.h>

#include "dispatch/call.h"

namespace desktop_main {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // Assigning over an unanswered call rejects that call before the new one moves in.
    drop();
    call_ = std::move(other.call_);
  }
  return *this;
}

Reply::~Reply() {
  drop();
}

void Reply::drop() {
  if (call_) reject(fmt::format("The command {} ended without an answer.", call_->command()));
}

void Reply::resolve(nlohmann::json value) {
  if (auto call = std::move(call_)) call->answer(true, std::move(value));
}

void Reply::resolve_text(base::JsonText text) {
  if (auto call = std::move(call_)) call->answer_text(std::move(text));
}

void Reply::reject(std::string error) {
  if (auto call = std::move(call_)) call->answer(false, nlohmann::json(std::move(error)));
}

}  // namespace desktop_main
