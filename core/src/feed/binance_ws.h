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

// What the registry hands a Binance feed for its whole life.
struct BinanceFeedInputs {
  AppHandle* app = nullptr;  // emits to every window; outlives the runtime's tasks
  std::shared_ptr<const FeedNetwork> network;
  std::string symbol;  // upper case, as in every payload and log line
  BinanceMarket market;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<SharedBook> book;
  std::shared_ptr<SharedAggregator> aggregator;
};

// Starts one Binance market feed on a strand of its own and returns at once. The feed runs
// connections one after another: each opens the combined stream, resets the book, fetches the
// depth snapshot, measures the clock offset and then turns the stream into the five feed events
// (the book every 50 ms, health every 5 s, the clock offset again every minute). A connection
// that fails is followed by a wait of 3, 6, 12, 24, then 30 s (back to 3 s after a connection
// that lasted a minute). The feed ends only when its stop signal turns true, whatever it is
// waiting for at that moment.
void spawn_binance_feed(boost::asio::io_context& io, BinanceFeedInputs inputs);

}  // namespace ht
