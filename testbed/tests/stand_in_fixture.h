/*
 * Runs a testbed and its HTTP and websocket clients in one process and turns their callbacks into
 * blocking calls. SetUp fills the futures and spot markets and starts the servers; after that a
 * test sends requests through send or send_signed and hands the result to expect_json or
 * binance_error. Websocket tests open a socket with open_ws and pull frames from it one at a time.
 * Server time and request timestamps come from the same manual clock, which moves only when a test
 * advances it, while the waiting bounds run in real time.
 */
#pragma once

// A testbed on a manual clock with one Binance account, and the helpers a Binance client's test
// needs: requests signed as the documentation prescribes, replies read as JSON, bounded reads
// of websocket frames.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "app/runtime.h"
#include "net/http_client.h"
#include "net/ws_client.h"
#include "testbed/binance/signature.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::testbed {

using binance::Product;
using namespace std::chrono_literals;
namespace json = boost::json;

// Travels in the X-MBX-APIKEY header of signed requests, while kSecret is used only to compute the
// signature and is never sent.
inline constexpr const char* kKey =
    "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
inline constexpr const char* kSecret =
    "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";

// For literals known to parse: the result is dereferenced without a check.
inline Fixed dec(const char* text) { return *parse_fixed(text); }

class StandInTest : public testing::Test {
 protected:
  // This instant lies 20 s into a minute (1'700'000'000'000 % 60'000 is 20'000), so a test that
  // runs for three minutes touches four one-minute bars.
  static constexpr std::int64_t kStart = 1'700'000'000'000;

  // Symbols, account and marks are in place before start(), so the first request of a test already
  // finds them. BTCUSDT exists on both products with different ticks, 0.1 on futures and 0.01 on
  // spot.
  void SetUp() override {
    auto& b = testbed_.binance();
    b.add_symbol(Product::futures,
                 {"BTCUSDT", "BTC", "USDT", dec("0.1"), dec("0.001"), dec("0.001"), 0});
    b.add_symbol(Product::futures,
                 {"ETHUSDT", "ETH", "USDT", dec("0.01"), dec("0.001"), dec("0.001"), 0});
    b.add_symbol(Product::spot,
                 {"BTCUSDT", "BTC", "USDT", dec("0.01"), dec("0.00001"), dec("0.00001"), 0});
    b.add_account({kKey, kSecret, dec("10000"), {{"USDT", dec("10000")}, {"BTC", dec("1")}}});
    mark(Product::futures, "BTCUSDT", "30000");
    mark(Product::futures, "ETHUSDT", "2000");
    mark(Product::spot, "BTCUSDT", "30000");
    ASSERT_TRUE(testbed_.start().ok());
  }

  void mark(Product p, const char* symbol, const char* price) {
    testbed_.binance().market(p).set_mark(symbol, dec(price));
  }

  std::string origin(Product p, bool websocket = false) {
    return testbed_.binance().origin(p, websocket);
  }

  net::NetResult<net::HttpResponse> send(const std::string& method, Product p,
                                         const std::string& target, net::HttpHeaders headers = {},
                                         std::chrono::milliseconds timeout = 5s) {
    Catch<net::NetResult<net::HttpResponse>> reply;
    http_.request({method, origin(p) + target, std::move(headers), "", timeout}, reply.callback());
    // Waits longer than the request's own timeout, so that a timeout is reported by the client and
    // the error below stands only for a callback that never came.
    auto got = reply.wait(timeout + kWait);
    if (!got) return net::NetError{net::Failure::other, "test: no reply within the bound"};
    return std::move(*got);
  }

  // Parameters, then timestamp, then the signature over exactly the text sent.
  net::NetResult<net::HttpResponse> send_signed(const std::string& method, Product p,
                                                const std::string& path, std::string params,
                                                std::chrono::milliseconds timeout = 5s) {
    // The separator is added only after existing parameters; with none the text starts at
    // "timestamp=".
    if (!params.empty()) params += '&';
    params += "timestamp=" + std::to_string(clock_.wall_ms());
    // The right side is evaluated before the append, so the signature covers the parameters and
    // timestamp but not itself. Changing params after this line would invalidate it.
    params += "&signature=" + binance::sign(kSecret, params);
    return send(method, p, path + "?" + params, {{"X-MBX-APIKEY", kKey}}, timeout);
  }

  // The reply's JSON, with its status checked.
  json::value expect_json(const net::NetResult<net::HttpResponse>& r, int status = 200) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    // Without a reply the result is JSON null, and a caller that indexes into it throws. A wrong
    // status only records a failure, and the body is still parsed.
    if (!r.ok()) return nullptr;
    EXPECT_EQ(r->status, status) << r->body;
    boost::system::error_code ec;
    auto doc = json::parse(r->body, ec);
    EXPECT_FALSE(ec) << r->body;
    return doc;
  }

  // The Binance error of a reply: its HTTP status and code.
  static std::pair<int, std::int64_t> binance_error(const net::NetResult<net::HttpResponse>& r) {
    // {0, 0} means no HTTP reply at all, while a reply without a readable code keeps its status,
    // as in {502, 0}. A 400 with {"code":-1} gives {400, -1}.
    if (!r.ok()) return {0, 0};
    boost::system::error_code ec;
    auto doc = json::parse(r->body, ec);
    if (ec || !doc.is_object() || !doc.as_object().contains("code")) return {r->status, 0};
    return {r->status, doc.as_object().at("code").to_number<std::int64_t>()};
  }

  std::optional<net::WsConnection> open_ws(const std::string& url) {
    Catch<net::NetResult<net::WsConnection>> opened;
    ws_.connect(url, {}, opened.callback());
    auto got = opened.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << url << ": " << (got ? got->error() : "no answer");
      return std::nullopt;
    }
    return **got;
  }

  // The next text frame, or nothing when none came within the bound or the stream ended.
  static std::optional<std::string> next_frame(const net::WsConnection& socket,
                                               std::chrono::milliseconds bound = kWait) {
    Catch<net::NetResult<std::optional<net::WsMessage>>> got;
    socket.read(got.callback());
    auto r = got.wait(bound);
    if (!r || !r->ok() || !r->value()) return std::nullopt;
    return r->value()->data;
  }

  // Reads frames until one whose "e" is `event`, and returns it.
  static json::object next_event(const net::WsConnection& socket, std::string_view event) {
    // Frames of other kinds are read and dropped, so a test must ask for events in the order they
    // arrive. The cap of 50 ends the search on a busy stream, where next_frame would never time
    // out.
    for (int i = 0; i < 50; ++i) {
      auto frame = next_frame(socket);
      if (!frame) break;
      auto doc = json::parse(*frame);
      // Looks for "e" at the top level, as raw streams send it; in a combined stream it sits under
      // "data" and would not match.
      if (doc.is_object() && doc.as_object().contains("e") &&
          doc.as_object().at("e").as_string() == event) {
        return doc.as_object();
      }
    }
    ADD_FAILURE() << "no " << event << " event";
    return {};
  }

  // Declaration order matters: the testbed and clients take the runtime's context and the testbed
  // reads the clock, so both must be built first and destroyed last.
  ManualClock clock_{kStart};
  Runtime runtime_{2};
  Testbed testbed_{runtime_.context(), clock_};
  net::HttpClient http_ = *net::HttpClient::make(runtime_.context());
  net::WsClient ws_ = *net::WsClient::make(runtime_.context());
};

}  // namespace ht::testbed
