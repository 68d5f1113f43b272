/*
 * Builds the trading side's shared state from its files on disk and hands out what a venue request
 * needs. Loading constructs the state, then fills the brackets, spot plans, waiting legs and risk
 * record, each under its own lock. Requests then take copies of the keys and the HTTP client, so
 * no lock is held while one runs. Once the client is released, asking for the request context
 * fails, while copies already handed out stay with their holders.
 */
#include "trade/trade_state.h"

#include "net/endpoints.h"
#include "trade/risk_file.h"

namespace ht {

UserStreamOrigins user_stream_origins(const EndpointTable& endpoints) {
  return {endpoints.origin(endpoint::binance_futures_ws),
          endpoints.origin(endpoint::binance_futures_testnet_ws)};
}

std::optional<net::HttpClient> TradeHttp::client() const {
  std::lock_guard lock(mutex_);
  return client_;
}

void TradeHttp::release() {
  std::optional<net::HttpClient> dropped;  // its pooled sockets close outside the lock
  // Declared after `dropped`, so it is destroyed first: the mutex is free again before the old
  // client goes.
  std::lock_guard lock(mutex_);
  dropped.swap(client_);
}

TradeState::TradeState(std::filesystem::path risk_file, net::HttpClient client, const Clock& time)
    : risk_path(std::move(risk_file)),
      pending_path(std::filesystem::path(risk_path).replace_filename("pending_brackets.json")),
      spot_plans_path(std::filesystem::path(risk_path).replace_filename("spot_exit_plans.json")),
      waiting_legs_path(std::filesystem::path(risk_path).replace_filename("waiting_legs.json")),
      clock(&time),
      http(std::move(client)),
      endpoints(EndpointTable::defaults()),
      origins(spec_origins(endpoints)),
      stream_origins(user_stream_origins(endpoints)) {}

// Keeps a plain reference, so `trade` must outlive the mark.
ArmingMark::ArmingMark(TradeState& trade, std::string symbol)
    : trade_(trade), symbol_(std::move(symbol)) {
  trade_.arming.with([&](std::map<std::string, int>& arming) { ++arming[symbol_]; });
}

ArmingMark::~ArmingMark() {
  trade_.arming.with([&](std::map<std::string, int>& arming) {
    // With two marks on one symbol the count goes 2, 1, 0, and only the last one erases the entry.
    if (--arming[symbol_] <= 0) arming.erase(symbol_);
  });
}

std::shared_ptr<TradeState> load_trade_state(const std::filesystem::path& risk_path,
                                             net::HttpClient http, const Clock& clock) {
  auto state = std::make_shared<TradeState>(risk_path, std::move(http), clock);
  // Each file is read before its field's lock is taken, so the lock covers only the move.
  auto brackets = load_pending_brackets(state->pending_path);
  state->pending.with([&](PendingMap& pending) { pending = std::move(brackets); });
  auto plans = load_spot_exit_plans(state->spot_plans_path);
  state->spot_plans.with([&](SpotPlanMap& stored) { stored = std::move(plans); });
  auto legs = load_waiting_legs(state->waiting_legs_path);
  state->waiting_legs.with([&](WaitingLegsMap& stored) { stored = std::move(legs); });
  auto record = load_risk_state(risk_path);
  state->risk.with([&](RiskState& risk) { risk = std::move(record); });
  return state;
}

Result<net::HttpClient> make_trade_http_client(boost::asio::io_context& io) {
  net::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(30);
  return net::HttpClient::make(io, options);
}

Result<VenueCredentials> binance_credentials(const TradeState& state) {
  return state.binance_keys.with(
      [](const std::optional<BinanceKeys>& keys) -> Result<VenueCredentials> {
        if (!keys) return fail("API keys are not set");
        VenueCredentials credentials;
        credentials.api_key = keys->api_key;
        credentials.api_secret = keys->api_secret;
        credentials.rest_base = keys->rest_base;
        return credentials;
      });
}

Result<VenueHttp> trade_venue_http(const TradeState& state) {
  auto client = state.http.client();
  if (!client) return fail("network: the terminal is shutting down");
  // Moves out of the local copy; the stored client stays for later requests.
  return VenueHttp{std::move(*client), state.clock, state.venue_timeout};
}

}  // namespace ht
