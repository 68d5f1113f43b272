/*
 * Builds the addresses a Binance feed connects to and the clients it connects with. Each market is
 * composed from the endpoint table's origins and fixed paths, and a stream URL is made later from
 * a market's base and a symbol. The network bundles both markets with one HTTP and one websocket
 * client and is handed out as a shared pointer to const.
 */
#include "feed/feed_network.h"

#include "feed/text_case.h"

namespace ht {
namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

BinanceMarket binance_futures_market(const EndpointTable& endpoints) {
  const std::string& rest = endpoints.origin(endpoint::binance_futures_rest);
  return BinanceMarket{"binance",
                       endpoints.origin(endpoint::binance_futures_ws) + "/public/stream?streams=",
                       rest + "/fapi/v1/depth", rest + "/fapi/v1/time", true};
}

BinanceMarket binance_spot_market(const EndpointTable& endpoints) {
  const std::string& rest = endpoints.origin(endpoint::binance_spot_rest);
  return BinanceMarket{"binance-spot",
                       endpoints.origin(endpoint::binance_spot_ws) + "/stream?streams=",
                       rest + "/api/v3/depth", rest + "/api/v3/time", false};
}

std::string binance_stream_url(const BinanceMarket& market, std::string_view symbol) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (char c : unicode_lower(symbol)) {
    if (is_unreserved(c)) {
      s += c;
    } else {
      // Where char is signed, a byte such as 0xC3 would be negative and its shift a negative
      // index. As 195 it picks kHex[12] and kHex[3], giving %C3; a slash, 0x2F, gives %2F.
      const auto byte = static_cast<unsigned char>(c);
      s += '%';
      s += kHex[byte >> 4];
      s += kHex[byte & 0xF];
    }
  }
  // The separators are added after the encoding, so a slash or at sign inside the symbol cannot be
  // mistaken for one of them.
  std::string url = market.ws_base;
  url += s;
  url += "@depth@100ms/";
  url += s;
  url += "@trade/";
  url += s;
  url += "@bookTicker";
  return url;
}

Result<std::shared_ptr<const FeedNetwork>> make_feed_network(boost::asio::io_context& io,
                                                             const FeedSettings& settings) {
  net::HttpClientOptions http_options;
  http_options.connect_timeout = std::chrono::seconds(5);
  http_options.total_timeout = std::chrono::seconds(10);
  http_options.extra_ca_pem = settings.extra_ca_pem;
  auto http = net::HttpClient::make(io, http_options);
  if (!http) return fail(http.error());
  net::WsClientOptions ws_options;
  ws_options.extra_ca_pem = settings.extra_ca_pem;
  auto ws = net::WsClient::make(io, ws_options);
  // Either client failing ends the build with its own error, so no network is returned with just
  // one of them.
  if (!ws) return fail(ws.error());
  return std::shared_ptr<const FeedNetwork>(std::make_shared<FeedNetwork>(
      FeedNetwork{settings.clock, binance_futures_market(settings.endpoints),
                  binance_spot_market(settings.endpoints), settings.endpoints, std::move(*http),
                  std::move(*ws)}));
}

}  // namespace ht
