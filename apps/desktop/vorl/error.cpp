/*
 * Renders an error in three forms: a display message, a debug form and an underlying cause. The
 * first two each switch on the kind and fill in the texts stored at construction, while the cause
 * is reported for I/O errors alone. Nothing changes after construction, so the calls can come in
 * any order.
 */
#include "vorl/error.h"

#include <array>

#include <fmt/format.h>

namespace vorl {
namespace {

// Indexed by the numeric value of Error::Kind, so the order must match the enum exactly: Io has
// value 6 and finds the seventh name. A kind inserted in the enum but not here would shift the
// names after it.
constexpr std::array<const char*, 19> kNames = {
    "InitScriptError", "RpcScriptError", "NulError", "ReceiverError", "SenderError",
    "MessageSender", "Io", "HttpError", "ProxyEndpointCreationFailed", "WindowHandleError",
    "UnsupportedWindowHandle", "Utf8Error", "NotMainThread", "CustomProtocolTaskInvalid",
    "UrlSchemeRegisterError", "DuplicateCustomProtocol", "ContextDuplicateCustomProtocol",
    "UrlParse", "DataStoreInUse",
};

}  // namespace

Error Error::io(IoKind kind, std::string text) {
  Error e(Kind::Io, std::move(text), {});
  // The constructor takes no I/O kind, so it is set afterwards; errors made in other ways keep
  // Other.
  e.io_kind_ = kind;
  return e;
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::InitScriptError: return "Failed to initialize the script";
    case Kind::RpcScriptError: return fmt::format("Bad RPC request: {} ((1))", first_);
    case Kind::SenderError: return "sending on a closed channel";
    case Kind::MessageSender: return "Failed to send the message";
    case Kind::Io: return fmt::format("IO error: {}", first_);
    case Kind::ProxyEndpointCreationFailed: return "Failed to create proxy endpoint";
    case Kind::UnsupportedWindowHandle: return "the window handle kind is not supported";
    case Kind::NotMainThread: return "not on the main thread";
    case Kind::CustomProtocolTaskInvalid: return "Custom protocol task is invalid.";
    case Kind::UrlSchemeRegisterError:
      return fmt::format(
          "Failed to register URL scheme: {}, could be due to invalid URL scheme or the scheme is "
          "already registered.",
          first_);
    case Kind::DuplicateCustomProtocol:
      return fmt::format("Duplicate custom protocol '{}' registered on the WebViewBuilder", first_);
    case Kind::ContextDuplicateCustomProtocol:
      return fmt::format(
          "Duplicate custom protocol '{}' registered on the same web context on Linux", first_);
    case Kind::DataStoreInUse: return "data store is currently opened";
    // Wrapped errors show their own text.
    case Kind::NulError:
    case Kind::ReceiverError:
    case Kind::HttpError:
    case Kind::WindowHandleError:
    case Kind::Utf8Error:
    case Kind::UrlParse: return first_;
  }
  // Reached only for a value outside the enum, since the switch covers each named kind.
  return first_;
}

std::string Error::debug() const {
  std::string name = kNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    // The {:?} format quotes and escapes a text, so texts a and b give RpcScriptError("a", "b").
    case Kind::RpcScriptError: return fmt::format("{}({:?}, {:?})", name, first_, second_);
    case Kind::Io:
      // Doubled braces print as single ones: a TimedOut error with text slow gives Io(Custom {
      // kind: TimedOut, error: "slow" }).
      return fmt::format("{}(Custom {{ kind: {}, error: {:?} }})", name,
                         io_kind_ == IoKind::TimedOut ? "TimedOut" : "Other", first_);
    case Kind::UrlSchemeRegisterError:
    case Kind::DuplicateCustomProtocol:
    case Kind::ContextDuplicateCustomProtocol:
    case Kind::NulError:
    case Kind::ReceiverError:
    case Kind::SenderError:
    case Kind::HttpError:
    case Kind::WindowHandleError:
    case Kind::Utf8Error:
    case Kind::UrlParse: return fmt::format("{}({:?})", name, first_);
    // These kinds show the bare name, even if a text was stored.
    default: return name;
  }
}

std::string Error::source() const { return kind_ == Kind::Io ? first_ : std::string(); }

}  // namespace vorl
