// Our own time on the order path from a fill to the stop-loss request: the trigger price brought
// to the tick, the leg's client order id, its parameters and the signed query. Goal: fill seen →
// stop-loss request sent at a p99 of 5 ms or less of our own time; these steps are a small share
// of it. The signed request through the shared HTTP client to a loopback peer that answers at
// once shows what the client adds on top.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <future>

#include "app/runtime.h"
#include "exchange/binance/rest.h"
#include "exchange/order_params.h"
#include "exchange/wire_number.h"
#include "net/loopback_server.h"

namespace ht {
namespace {

VenueCredentials bench_credentials(std::string rest_base) {
  VenueCredentials c;
  c.api_key = "vmPUZE6mv9SD5VNHk4HlWFsOr6aKE2zvsw0MuIgwCIPy6utIco14y7Ju91duEh8A";
  c.api_secret = "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j";
  c.rest_base = std::move(rest_base);
  return c;
}

BinanceParams stop_loss_params(double stop_price, std::uint64_t now) {
  const double stop = round_to_tick(stop_price, 0.1);
  return {{"algoType", "CONDITIONAL"},
          {"symbol", "BTCUSDT"},
          {"side", "SELL"},
          {"type", "STOP_MARKET"},
          {"closePosition", "true"},
          {"triggerPrice", wire_number(stop)},
          {"clientAlgoId", protective_order_id("BTCUSDT", "SELL", "SL", stop, 0, now)}};
}

void BM_StopLossQuery(benchmark::State& state) {
  const auto credentials = bench_credentials("https://fapi.example");
  ManualClock clock(1'700'000'000'000);
  double stop = 64123.47;
  for (auto _ : state) {
    auto query = binance_sign(credentials, stop_loss_params(stop, 1'700'000'000'000), clock);
    benchmark::DoNotOptimize(query);
    stop += 0.01;
  }
}
BENCHMARK(BM_StopLossQuery);

void BM_ClientOrderId(benchmark::State& state) {
  std::uint64_t now = 1'700'000'000'000;
  for (auto _ : state) {
    auto id = client_order_id("BTCUSDT", "BUY", "MARKET", std::nullopt, std::nullopt, 0.001, now);
    benchmark::DoNotOptimize(id);
    now += 2000;
  }
}
BENCHMARK(BM_ClientOrderId);

void BM_SignedRequestOnLoopback(benchmark::State& state) {
  Runtime runtime(2);
  net::LoopbackServer peer(runtime.context(), {}, [](net::ServerRequest, net::Responder reply) {
    reply.send({200, "application/json", {}, R"({"algoId":1,"algoStatus":"NEW"})"});
  });
  if (!peer.start().ok()) {
    state.SkipWithError("the loopback peer did not start");
    return;
  }
  auto client = net::HttpClient::make(runtime.context());
  const VenueHttp http{*client, &system_clock(), kVenueRequestTimeout};
  const auto credentials = bench_credentials(peer.origin());
  for (auto _ : state) {
    std::promise<bool> done;
    boost::asio::co_spawn(
        boost::asio::make_strand(runtime.context()),
        [&]() -> boost::asio::awaitable<void> {
          auto reply =
              co_await binance_signed_request(http, credentials, "POST", "/fapi/v1/algoOrder",
                                              stop_loss_params(64123.47, now_ms()));
          done.set_value(reply.ok());
        },
        boost::asio::detached);
    if (!done.get_future().get()) {
      state.SkipWithError("the signed request failed");
      break;
    }
  }
  peer.stop();
  runtime.shutdown();
}
BENCHMARK(BM_SignedRequestOnLoopback)->UseRealTime();

}  // namespace
}  // namespace ht
