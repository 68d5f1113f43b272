/*
 * Runs beside a socket's reader, waking once a second to compare the shared frame counter with its
 * value a tick ago; a counter that stands still too long closes the socket, and text pings go out
 * on a separate tick count.
 */
#include "service/market/socket_watch.h"

#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"

namespace ht::service {
using namespace std::chrono_literals;

boost::asio::awaitable<void> watch_socket(Clock& clock, net::WsConnection socket,
                                          std::shared_ptr<SocketLiveness> live,
                                          SocketWatchRule rule) {
  std::uint64_t seen = live->frames.load();
  int quiet = 0;
  int since_ping = 0;
  while (live->open) {
    co_await net::sleep_for(clock, 1s);
    if (!live->open) co_return;
    const std::uint64_t frames = live->frames.load();
    // One new frame resets the count, so silent_ticks = 30 takes thirty unchanged ticks in a row.
    quiet = frames == seen ? quiet + 1 : 0;
    seen = frames;
    if (quiet >= rule.silent_ticks) {
      socket.close();
      co_return;
    }
    if (!rule.ping_text.empty() && ++since_ping >= rule.ping_ticks) {
      since_ping = 0;
      (void)co_await net::ws_send(socket, rule.ping_text);
    }
  }
}

}  // namespace ht::service
