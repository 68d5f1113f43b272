#pragma once

#include <memory>
#include <string>

#include "feed/feed_network.h"
#include "feed/feed_state.h"

namespace boost::asio {
class io_context;
}

namespace ht {

class AppHandle;

// What the registry hands the feed of a venue other than Binance for its whole life.
struct VenueFeedInputs {
  AppHandle* app = nullptr;  // emits to every window; outlives the runtime's tasks
  std::shared_ptr<const FeedNetwork> network;
  std::string symbol;  // upper case, as in every payload and log line
  std::string venue;   // lower case: "okx", "bybit" or "bitget"
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<SharedBook> book;
  std::shared_ptr<SharedAggregator> aggregator;
};

// Starts `venue_feed_loop` for one symbol of OKX, Bybit or Bitget on a strand of its own and
// returns at once. Each connection opens the venue's public websocket through its adapter,
// subscribes the book and the trades, and turns the frames into the five feed events: every
// snapshot the venue sends (or, on OKX, the REST book bridged to the stream) replaces the book
// and goes out whole at once; each change must continue the venue's sequence, match its
// checksum and leave the book uncrossed, or the book is dropped (an empty snapshot goes out),
// the fault is counted in `resyncs` and a fresh snapshot is taken on the same socket; changes go
// out coalesced per price every 50 ms, trades batched every 50 ms, health every 5 s. A connection
// that fails, or stays silent for two health ticks, is followed by a wait of 3, 6, 12, 24, then
// 30 s (3 s again after a connection that lasted a minute). OKX sizes are contracts: they reach
// the windows in base units, through the instrument's contract value read before connecting.
// The feed ends only when its stop signal turns true, whatever it is waiting for.
void spawn_venue_feed(boost::asio::io_context& io, VenueFeedInputs inputs);

}  // namespace ht
