#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "net/ws_client.h"

namespace ht {
class Clock;
}

namespace ht::service {

// What a connection's watchdog shares with its reader: the reader counts every frame it reads
// and clears `open` when the connection ends.
struct SocketLiveness {
  std::atomic<bool> open{true};
  std::atomic<std::uint64_t> frames{0};
};

// How a market socket is kept and judged alive.
struct SocketWatchRule {
  // The venue's application ping, sent every `ping_ticks` seconds; empty where the venue keeps
  // the connection with the websocket protocol's own ping.
  std::string ping_text;
  int ping_ticks = 20;
  // A socket that brought no frame at all for this many seconds is closed: its reader ends and
  // the feed connects again.
  int silent_ticks = 30;
};

// Watches one socket until its reader clears `live->open`. Both periods count ticks of a second
// rather than read the clock's distance, so a clock that jumps ahead (a suspended machine waking
// up) costs no connection that is still alive. `clock` must outlive the watch.
boost::asio::awaitable<void> watch_socket(Clock& clock, net::WsConnection socket,
                                          std::shared_ptr<SocketLiveness> live,
                                          SocketWatchRule rule);

}  // namespace ht::service
