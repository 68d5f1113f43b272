#pragma once

// Attaching asynchronous bodies written as coroutines of the runtime. Include only where such a
// body is attached (ipc/mod.cpp): it brings in Asio's coroutine support.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>

#include "app/runtime.h"
#include "base/log.h"
#include "ipc/dispatcher.h"

namespace ht::ipc {
namespace detail {

template <class Body, class Held>
boost::asio::awaitable<void> run_body(Body body, Held held, Reply reply) {
  using Awaitable = decltype(std::apply([&](auto&... v) { return body(pass(v)...); }, held));
  using R = typename Awaitable::value_type;
  if constexpr (std::is_void_v<R>) {
    co_await std::apply([&](auto&... v) { return body(pass(v)...); }, held);
    reply.ok("null");
  } else {
    answer(reply, co_await std::apply([&](auto&... v) { return body(pass(v)...); }, held));
  }
}

}  // namespace detail

// The runner of an asynchronous command whose body is a coroutine returning
// boost::asio::awaitable<R> (R as for plain bodies). Parameters are extracted first, inside the
// command's task; then the body runs as its own coroutine and answers when it ends.
template <class... P, class Body>
std::function<void(Call&)> task_runner(const Command<P...>& command, Body body) {
  return [command, body = std::move(body)](Call& call) {
    auto held = detail::extract(command, call, std::index_sequence_for<P...>{});
    if (!held) return;
    const std::string_view name = command.name;
    boost::asio::co_spawn(
        call.app->runtime().context(), detail::run_body(body, std::move(*held), call.reply),
        [reply = call.reply, name](std::exception_ptr error) {
          if (!error) return;
          try {
            std::rethrow_exception(error);
          } catch (const std::exception& e) {
            log::error("ipc", "command `" + std::string(name) + "` failed: " + e.what());
            reply.fail("command `" + std::string(name) + "` failed: " + e.what());
          } catch (...) {
            reply.fail("command `" + std::string(name) + "` failed");
          }
        });
  };
}

template <class... P, class Body>
void attach_task(Catalogue& catalogue, const Command<P...>& command, Body body) {
  catalogue.attach_runner(command.name, task_runner(command, std::move(body)));
}

}  // namespace ht::ipc
