#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/ws_client.h"

namespace boost::asio {
class io_context;
}

namespace ht {

// The fixed description of one Binance market: where its combined stream, depth snapshot and
// server time are, and whether it follows the futures rules.
struct BinanceMarket {
  std::string venue;      // "binance" (USD-M futures) or "binance-spot"
  std::string ws_base;    // the combined-stream URL that the stream names are appended to
  std::string depth_url;  // REST depth snapshot
  std::string time_url;   // REST server time
  bool futures = false;
};

BinanceMarket binance_futures_market(const EndpointTable& endpoints);
BinanceMarket binance_spot_market(const EndpointTable& endpoints);

// The market's combined stream of 100 ms depth diffs, trades and best bid/offer for a symbol:
// <base>s@depth@100ms/s@trade/s@bookTicker with s the symbol in lower case. The symbol is
// percent-encoded where it holds anything but letters, digits, "-", ".", "_" and "~", so a
// symbol sent from a page names one stream each and cannot add streams or parameters.
std::string binance_stream_url(const BinanceMarket& market, std::string_view symbol);

// What every feed of the process shares: the clock its timers and timestamps read, the two
// Binance markets and the other venues' origins from the endpoint table, and the one HTTP and
// websocket client.
struct FeedNetwork {
  Clock* clock = nullptr;
  BinanceMarket futures;
  BinanceMarket spot;
  EndpointTable endpoints;
  net::HttpClient http;
  net::WsClient ws;
};

// What the feeds' network is made from: plain data that the registry keeps for the process's
// life (it holds no socket, so it may outlive the runtime).
struct FeedSettings {
  EndpointTable endpoints;
  Clock* clock = nullptr;
  // Certificate authorities (PEM) trusted besides the system's: for stand-ins in tests only.
  std::string extra_ca_pem{};
};

// The feeds' network on the runtime's context. The REST calls of a feed are bounded by 5 s to
// connect and 10 s in all, so a connection's start never waits long on an unanswered request.
Result<std::shared_ptr<const FeedNetwork>> make_feed_network(boost::asio::io_context& io,
                                                             const FeedSettings& settings);

}  // namespace ht
