#pragma once
// The one error type the web-view host reports to the app framework.
#include <string>

namespace vorl {

class Error {
 public:
  enum class Kind {
    InitScriptError,
    RpcScriptError,
    NulError,
    ReceiverError,
    SenderError,
    MessageSender,
    Io,
    HttpError,
    ProxyEndpointCreationFailed,
    WindowHandleError,
    UnsupportedWindowHandle,
    Utf8Error,
    NotMainThread,
    CustomProtocolTaskInvalid,
    UrlSchemeRegisterError,
    DuplicateCustomProtocol,
    ContextDuplicateCustomProtocol,
    UrlParse,
    DataStoreInUse,
  };
  // Kind of an I/O error, shown in the debug form of `Io`.
  enum class IoKind { TimedOut, Other };

  static Error simple(Kind kind) { return Error(kind, {}, {}); }
  // Variants whose payload is a text shown in or as their message: the scheme
  // name, a wrapped error's own text, or the first text of `RpcScriptError`.
  static Error with(Kind kind, std::string first, std::string second = {}) {
    return Error(kind, std::move(first), std::move(second));
  }
  static Error io(IoKind kind, std::string text);

  Kind kind() const { return kind_; }
  // The display text the framework passes on.
  std::string text() const;
  // The variant's name, with its payload in parentheses when it has one.
  std::string debug() const;
  // The underlying cause (the I/O error for `Io`), or "" when there is none.
  std::string source() const;

 private:
  Error(Kind kind, std::string first, std::string second)
      : kind_(kind), first_(std::move(first)), second_(std::move(second)) {}
  Kind kind_;
  std::string first_, second_;
  IoKind io_kind_ = IoKind::Other;
};

}  // namespace vorl
