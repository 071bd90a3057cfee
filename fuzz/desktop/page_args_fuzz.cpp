// The page-command argument reader: an arbitrary JSON payload read as every
// argument type a body can take, under a few keys. Each read either gives a
// value or the answer text the page gets; none may throw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch/args.h"

namespace {

using desktop_main::Call;
using desktop_main::Caller;
using desktop_main::Channel;

class Sink final : public Channel::Sink {
 public:
  void send(const nlohmann::json&) override {}
  bool send_bytes(std::string_view) override { return true; }
  void close() override {}
};

// A call carrying the payload; its channels are made for any number.
class FuzzCall final : public Call {
 public:
  explicit FuzzCall(nlohmann::json payload) : payload_(std::move(payload)) {}
  std::string_view command() const override { return "fuzz"; }
  const nlohmann::json* payload() const override { return &payload_; }
  Caller caller() const override { return {"main", "main", "app://localhost/"}; }
  std::shared_ptr<app::App> app_state() const override { return nullptr; }
  std::optional<Channel> channel(std::string_view, std::uint32_t id) const override {
    return Channel(id, std::make_shared<Sink>());
  }
  void answer(bool, nlohmann::json) override {}

 private:
  nlohmann::json payload_;
};

template <class T>
void read_all(const Call& call) {
  for (std::string_view key : {"a", "value", "rects", "on", ""}) {
    auto r = desktop_main::read_arg<T>(call, "fuzz", key);
    if (!r && r.error().empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto payload = nlohmann::json::parse(data, data + size, nullptr, false);
  if (payload.is_discarded()) return 0;
  FuzzCall call(std::move(payload));
  read_all<std::string>(call);
  read_all<std::optional<std::string>>(call);
  read_all<bool>(call);
  read_all<std::optional<bool>>(call);
  read_all<std::uint16_t>(call);
  read_all<std::uint32_t>(call);
  read_all<std::optional<std::uint32_t>>(call);
  read_all<std::int32_t>(call);
  read_all<std::optional<std::int32_t>>(call);
  read_all<std::uint64_t>(call);
  read_all<std::optional<std::uint64_t>>(call);
  read_all<nlohmann::json>(call);
  read_all<std::optional<nlohmann::json>>(call);
  read_all<Channel>(call);
  read_all<desktop_main::Rect>(call);
  read_all<std::optional<std::vector<desktop_main::Rect>>>(call);
  read_all<std::vector<std::string>>(call);
  return 0;
}
