#pragma once
// The wrapper of one command: it turns the page's call into a typed call of
// the command's body and the body's result into the page's answer. Sync
// commands run it inside the dispatch call; async commands run the same steps
// inside their task.
//
// A body takes the calling web view, then the app state record when the table
// says the command reads it, then the arguments in the table's order, each of
// the type its notation names:
//   base::Status kept::kept_select(const Caller&, app::App&, std::uint32_t id,
//                                  const std::string& op, std::uint16_t col,
//                                  std::uint16_t row, bool right);
// It returns nothing, a value, or a base::Result; an async body may instead
// take a Reply last and answer through it later, from any thread.
#include <cstddef>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dispatch/args.h"
#include "dispatch/call.h"
#include "dispatch/commands.h"

namespace desktop_main {

// A command's name as a template argument: bind<"kept_select", …>.
template <std::size_t N>
struct Name {
  char text[N];
  consteval Name(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

consteval std::size_t index_of(std::string_view name) {
  auto id = find(name);
  if (!id) throw "no command of that name in the table";  // a compile error
  return *id;
}

std::string state_not_managed(std::string_view command);
std::string body_failed(std::string_view command, std::string_view what);

namespace wrap {

template <class F>
struct signature;
template <class R, class... P>
struct signature<R (*)(P...)> {
  using result = R;
  using params = std::tuple<P...>;
};
template <class R, class... P>
struct signature<R (*)(P...) noexcept> : signature<R (*)(P...)> {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// A body's value as the page receives it.
template <class T>
nlohmann::json to_page(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (args::is_optional<V>::value) {
    if (!value) return nullptr;
    return to_page(*std::forward<T>(value));
  } else {
    return nlohmann::json(std::forward<T>(value));
  }
}

// Answers a body's value; JSON text goes to the page as written.
template <class T>
void resolve(Reply& reply, T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, base::JsonText>)
    reply.resolve_text(std::forward<T>(value));
  else
    reply.resolve(to_page(std::forward<T>(value)));
}

template <class R>
void answer(Reply& reply, R&& result) {
  using V = std::remove_cvref_t<R>;
  if constexpr (is_expected<V>::value) {
    if (!result) return reply.reject(std::move(result.error()));
    if constexpr (std::is_void_v<typename V::value_type>)
      reply.resolve(nullptr);
    else
      resolve(reply, std::move(*result));
  } else {
    resolve(reply, std::forward<R>(result));
  }
}

template <class T>
using plain = std::remove_cvref_t<T>;

template <class Params, std::size_t Lead, std::size_t... I>
constexpr bool params_fit(const Command& c, std::index_sequence<I...>) {
  return (args::fits<plain<std::tuple_element_t<Lead + I, Params>>>(c.args[I].type) && ...);
}

}  // namespace wrap

// The wrapper of command `Id` around `Body`: takes the calling web view, the
// managed app state record when the command reads it, each argument in order
// (stopping at the first that fails), calls the body and answers once.
template <std::size_t Id, auto Body>
void command_wrapper(Reply reply) {
  static constexpr const Command& command = kCommands[Id];
  using Sig = wrap::signature<decltype(+Body)>;
  using Params = typename Sig::params;
  constexpr std::size_t lead = command.reads_app ? 2 : 1;
  constexpr std::size_t arity = command.arity();
  constexpr std::size_t count = std::tuple_size_v<Params>;
  constexpr bool replies_later = count == lead + arity + 1;

  static_assert(count == lead + arity || replies_later,
                "the body's parameters are not the command's arguments");
  static_assert(std::is_same_v<wrap::plain<std::tuple_element_t<0, Params>>, Caller>,
                "a body takes the calling web view first");
  if constexpr (command.reads_app)
    static_assert(std::is_same_v<std::tuple_element_t<1, Params>, app::App&>,
                  "the command reads the app state record: the body takes app::App& second");
  static_assert(wrap::params_fit<Params, lead>(command, std::make_index_sequence<arity>()),
                "a body parameter's type does not fit the argument's notation");
  if constexpr (replies_later) {
    static_assert(command.kind == Kind::Async,
                  "a sync command answers before its dispatch call returns");
    static_assert(std::is_same_v<wrap::plain<std::tuple_element_t<count - 1, Params>>, Reply> &&
                      std::is_void_v<typename Sig::result>,
                  "a body that answers later takes the Reply last and returns nothing");
  }

  Call& call = reply.call();
  const Caller caller = call.caller();
  std::shared_ptr<app::App> app;
  if constexpr (command.reads_app) {
    app = call.app_state();
    if (!app) return reply.reject(state_not_managed(command.name));
  }

  [&]<std::size_t... I>(std::index_sequence<I...>) {
    std::tuple<std::optional<wrap::plain<std::tuple_element_t<lead + I, Params>>>...> values;
    std::string failure;
    bool read = ([&] {
      using T = wrap::plain<std::tuple_element_t<lead + I, Params>>;
      auto value = read_arg<T>(call, command.name, command.args[I].key);
      if (!value) {
        failure = std::move(value.error());
        return false;
      }
      std::get<I>(values).emplace(std::move(*value));
      return true;
    }() && ...);
    if (!read) return reply.reject(std::move(failure));

    auto run = [&](auto&&... lead_args) {
      if constexpr (replies_later)
        Body(lead_args..., std::move(*std::get<I>(values))..., std::move(reply));
      else if constexpr (std::is_void_v<typename Sig::result>)
        Body(lead_args..., std::move(*std::get<I>(values))...), reply.resolve(nullptr);
      else
        wrap::answer(reply, Body(lead_args..., std::move(*std::get<I>(values))...));
    };
    try {
      if constexpr (command.reads_app)
        run(caller, *app);
      else
        run(caller);
    } catch (const std::exception& e) {
      reply.reject(body_failed(command.name, e.what()));
    } catch (...) {
      reply.reject(body_failed(command.name, "an error of no known kind"));
    }
  }
  (std::make_index_sequence<arity>());
}

// The body of a command that runs a page check first: the check's refusal is
// the answer, and only when it passes does `Then` run with the app state
// record. The check takes the calling web view, and the record when it needs
// it.
template <auto Check, auto Then>
auto check_then(const Caller& caller, app::App& app) {
  using T = decltype(Then(app));
  using R =
      std::conditional_t<std::is_void_v<T>, base::Status, base::Result<std::remove_cvref_t<T>>>;
  auto checked = [&] {
    if constexpr (std::is_invocable_v<decltype(Check), const Caller&, app::App&>)
      return Check(caller, app);
    else
      return Check(caller);
  }();
  if (!checked) return R(std::unexpected(std::move(checked.error())));
  if constexpr (std::is_void_v<T>) {
    Then(app);
    return R();
  } else {
    return R(Then(app));
  }
}

}  // namespace desktop_main
