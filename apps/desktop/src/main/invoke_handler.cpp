/*
 * Adapts a framework page call to the dispatcher's call interface. The dispatcher gets the
 * command's name and a factory; the call object the factory makes holds its own copy of the call
 * record and a share of the managed state, so it can be answered after the handler has returned.
 */
#include "main/invoke_handler.h"

namespace desktop_main {

namespace {

class ChannelSink final : public Channel::Sink {
 public:
  explicit ChannelSink(framework::Channel channel) : channel_(std::move(channel)) {}
  void send(const nlohmann::json& message) override { channel_.send(message); }
  bool send_bytes(std::string_view bytes) override { return channel_.send_bytes(bytes).has_value(); }
  void close() override { channel_.close(); }

 private:
  framework::Channel channel_;
};

// The framework's call record, kept by the call until it is answered. The
// framework answers from any thread.
class InvokeCall final : public Call {
 public:
  InvokeCall(const framework::Invoke& invoke, std::shared_ptr<const Managed> managed)
      : invoke_(invoke), managed_(std::move(managed)) {}

  std::string_view command() const override { return invoke_.command; }
  const nlohmann::json* payload() const override { return &invoke_.args; }
  Caller caller() const override {
    return {invoke_.window_label, invoke_.webview_label, invoke_.url};
  }
  // Read anew each time, so a command sees null until set-up has stored the state.
  std::shared_ptr<app::App> app_state() const override { return managed_->app(); }

  std::optional<Channel> channel(std::string_view key, std::uint32_t id) const override {
    auto channel = invoke_.channel(std::string(key));
    // The channel found under the key must also carry the id asked for; otherwise the caller gets
    // none, not a sink to another channel.
    if (!channel || channel->id() != id) return std::nullopt;
    return Channel(id, std::make_shared<ChannelSink>(std::move(*channel)));
  }

  void answer(bool ok, nlohmann::json value) override {
    // A string error is rejected as its bare text, without JSON quotes; other values are dumped,
    // so an object arrives as its JSON text.
    if (ok)
      invoke_.resolve(value);
    else
      invoke_.reject(value.is_string() ? value.get<std::string>() : value.dump());
  }
  void answer_text(base::JsonText text) override { invoke_.resolve_text(text); }

 private:
  framework::Invoke invoke_;
  std::shared_ptr<const Managed> managed_;
};

}  // namespace

bool invoke_handler(const Dispatcher& dispatcher, const std::shared_ptr<const Managed>& managed,
                    const framework::Invoke& invoke) {
  // The factory borrows both arguments by reference, so it must run before this function returns.
  return dispatcher.invoke(invoke.command,
                           [&] { return std::make_unique<InvokeCall>(invoke, managed); });
}

}  // namespace desktop_main
