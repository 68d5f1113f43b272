#pragma once

#include <atomic>
#include <boost/json/value.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_handle.h"
#include "base/result.h"
#include "ipc/args.h"
#include "ipc/catalogue.h"
#include "wire/json_write.h"

namespace ht::ipc {

// The one answer of a call: success with the reply's JSON text, or one message. Copies share the
// call's single answer: whichever path answers first is heard, any later answer is dropped.
class Reply {
 public:
  // ok: true with the reply's JSON text; false with the message written as a JSON string.
  using Sink = std::function<void(bool ok, std::string json)>;

  explicit Reply(Sink sink) : shared_(std::make_shared<Shared>(std::move(sink))) {}

  void ok(std::string json) const { send(true, std::move(json)); }
  void fail(std::string_view message) const { send(false, json::to_json(message)); }
  bool answered() const { return shared_->used.load(); }

 private:
  struct Shared {
    explicit Shared(Sink s) : sink(std::move(s)) {}
    std::atomic<bool> used{false};
    Sink sink;
  };
  void send(bool ok, std::string json) const {
    if (shared_->used.exchange(true)) return;
    shared_->sink(ok, std::move(json));
  }
  std::shared_ptr<Shared> shared_;
};

// One call of a command as a host delivers it.
struct Call {
  std::string command;
  boost::json::value args;  // the page's object of named arguments
  AppHandle* app = nullptr;
  Reply reply;
};

// A parameter's description for the catalogue's listing: its key and kind.
struct ParamInfo {
  std::string_view key;
  std::string_view kind;
};

// One catalogue row with its runner. The runner extracts the parameters and runs the body; for an
// asynchronous command the dispatcher calls it inside a task of the runtime.
struct Entry {
  std::string_view name;
  Exec exec = Exec::sync;
  ReplyKind reply = ReplyKind::null;
  std::vector<ParamInfo> params;
  // Empty until the row's body is attached.
  std::function<void(Call&)> run;
};

namespace detail {

template <class P>
struct Param;
template <>
struct Param<App> {
  using held = AppHandle*;
  static Result<held> get(const App&, Call& call, std::string_view) { return call.app; }
  static ParamInfo info(const App&) { return {"app", "app"}; }
};
template <class S>
struct Param<State<S>> {
  using held = std::shared_ptr<S>;
  static Result<held> get(const State<S>&, Call& call, std::string_view command) {
    auto state = call.app->states().template find<S>();
    if (!state) {
      return fail("state not managed for field `state` on command `" + std::string(command) +
                  "`; it must be registered before the command is called");
    }
    return state;
  }
  static ParamInfo info(const State<S>&) { return {"state", "state"}; }
};
template <class T>
struct Param<Arg<T>> {
  using held = T;
  static Result<held> get(const Arg<T>& arg, Call& call, std::string_view command) {
    return decode_arg<T>(call.args, command, arg.key);
  }
  static ParamInfo info(const Arg<T>& arg) { return {arg.key, kind_name<T>()}; }
};

template <class H>
decltype(auto) pass(H& held) {
  if constexpr (std::is_pointer_v<H>) {
    return *held;
  } else if constexpr (requires { held.get(); }) {
    return *held;
  } else {
    return std::move(held);
  }
}

// Extracts every parameter in catalogue order; the first failure answers the call and ends it.
template <class... P, std::size_t... I>
std::optional<std::tuple<typename Param<P>::held...>> extract(const Command<P...>& command,
                                                              Call& call,
                                                              std::index_sequence<I...>) {
  std::tuple<std::optional<typename Param<P>::held>...> slots;
  std::string error;
  [[maybe_unused]] const auto take = [&](const auto& param, auto& slot) {
    auto value = Param<std::decay_t<decltype(param)>>::get(param, call, command.name);
    if (!value) {
      error = value.error();
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  if (!(take(std::get<I>(command.params), std::get<I>(slots)) && ...)) {
    call.reply.fail(error);
    return std::nullopt;
  }
  return std::tuple<typename Param<P>::held...>{std::move(*std::get<I>(slots))...};
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {
  using inner = T;
};

// Answers with a body's outcome: nothing is null, a message is the error, a value its JSON.
template <class R>
void answer(const Reply& reply, R&& outcome) {
  using V = std::decay_t<R>;
  if constexpr (IsResult<V>::value) {
    if (!outcome) {
      reply.fail(outcome.error());
    } else if constexpr (std::is_same_v<typename IsResult<V>::inner, std::monostate>) {
      reply.ok("null");
    } else {
      reply.ok(json::to_json(*outcome));
    }
  } else {
    reply.ok(json::to_json(outcome));
  }
}

}  // namespace detail

template <class... P>
std::vector<ParamInfo> param_infos(const Command<P...>& command) {
  return std::apply(
      [](const auto&... p) {
        return std::vector<ParamInfo>{detail::Param<std::decay_t<decltype(p)>>::info(p)...};
      },
      command.params);
}

// The runner of a command whose body runs to completion where it is called: a plain function
// returning nothing, a value, or Result<T> / Status.
template <class... P, class Body>
std::function<void(Call&)> plain_runner(const Command<P...>& command, Body body) {
  return [command, body = std::move(body)](Call& call) {
    auto held = detail::extract(command, call, std::index_sequence_for<P...>{});
    if (!held) return;
    std::apply(
        [&](auto&... values) {
          using R = std::invoke_result_t<Body&, decltype(detail::pass(values))...>;
          if constexpr (std::is_void_v<R>) {
            body(detail::pass(values)...);
            call.reply.ok("null");
          } else {
            detail::answer(call.reply, body(detail::pass(values)...));
          }
        },
        *held);
  };
}

}  // namespace ht::ipc
