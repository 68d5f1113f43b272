/*
 * Turns the callback-style HTTP and websocket calls into awaitables and adds waits that follow a
 * Clock. Each network wrapper starts its operation through async_initiate, and deliver_to brings
 * the result back to the awaiting coroutine's executor. The sleeps use a timer merely as an alarm:
 * the clock alone decides when the wait is over.
 */
#include "net/await.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "net/coroutine_warnings.h"

namespace ht::net {
namespace asio = boost::asio;

namespace {

// Adapts a callback of the plumbing to a completion handler: the result is posted to the
// handler's own executor. The handler is move-only and std::function wants copies, hence the
// shared holder.
template <class T, class Handler>
auto deliver_to(Handler handler) {
  // Read before the handler is moved into the holder, as a moved-from handler could no longer name
  // its executor.
  auto ex = asio::get_associated_executor(handler);
  auto held = std::make_shared<Handler>(std::move(handler));
  return [ex, held](T result) mutable {
    // The call uses the handler up, so the callback may be called once only.
    asio::post(
        ex, [held, result = std::move(result)]() mutable { std::move (*held)(std::move(result)); });
  };
}

}  // namespace

asio::awaitable<NetResult<HttpResponse>> fetch(const HttpClient& client, HttpRequest request) {
  auto result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(NetResult<HttpResponse>)>(
          [&client](auto handler, HttpRequest request) {
            // Nothing is sent until the awaitable is awaited, so the referenced client must still
            // exist then.
            client.request(std::move(request),
                           deliver_to<NetResult<HttpResponse>>(std::move(handler)));
          },
          asio::use_awaitable, std::move(request));
  co_return result;
}

asio::awaitable<NetResult<WsConnection>> ws_connect(const WsClient& client, std::string url,
                                                    HttpHeaders headers) {
  auto result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(NetResult<WsConnection>)>(
          [&client](auto handler, std::string url, HttpHeaders headers) {
            client.connect(std::move(url), std::move(headers),
                           deliver_to<NetResult<WsConnection>>(std::move(handler)));
          },
          asio::use_awaitable, std::move(url), std::move(headers));
  co_return result;
}

asio::awaitable<NetResult<std::optional<WsMessage>>> ws_read(const WsConnection& socket) {
  using Read = NetResult<std::optional<WsMessage>>;
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Read)>(
      [&socket](auto handler) { socket.read(deliver_to<Read>(std::move(handler))); },
      asio::use_awaitable);
  co_return result;
}

asio::awaitable<NetStatus> ws_send(const WsConnection& socket, std::string text) {
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(NetStatus)>(
      [&socket](auto handler, std::string text) {
        socket.send(std::move(text), deliver_to<NetStatus>(std::move(handler)));
      },
      asio::use_awaitable, std::move(text));
  co_return result;
}

asio::awaitable<bool> sleep_until(Clock& clock, Clock::SteadyTime at) {
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  // A manual clock's move wakes the timer; the timer is shared so a late wake finds it alive.
  auto watch = clock.watch([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  // Tested again after every wake, since a wake may come early: with 100 ms to go, a manual move
  // of 60 ms wakes the loop, which waits again until another 40 ms pass.
  while (clock.steady() < at) {
    // Tested before the wait because Asio by default throws when an already cancelled coroutine
    // awaits another operation.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return false;
    if (clock.manual()) {
      // This never expires by itself; the watch's cancel ends it. That cancel is posted, so on a
      // strand it runs only after the coroutine has suspended, and a move just before async_wait
      // is not lost.
      timer->expires_at(Clock::SteadyTime::max());
    } else {
      timer->expires_at(at);
    }
    // Takes the error of a cancelled wait, which would otherwise be thrown; the loop's own tests
    // decide what the wake meant.
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return true;
}

asio::awaitable<bool> sleep_for(Clock& clock, std::chrono::milliseconds duration) {
  const bool slept = co_await sleep_until(clock, clock.steady() + duration);
  co_return slept;
}

}  // namespace ht::net
