#include "service/service.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>

#include "candles/venue_klines.h"
#include "crypto/password_hash.h"
#include "net/await.h"
#include "net/clock.h"
#include "net/coroutine_warnings.h"
#include "net/digest.h"
#include "net/http_client.h"
#include "net/loopback_server.h"
#include "net/url_parts.h"
#include "net/ws_client.h"
#include "service/accounts/account_keys.h"
#include "service/accounts/key_seal.h"
#include "service/accounts/password.h"
#include "service/accounts/password_work.h"
#include "service/accounts/profiles.h"
#include "service/accounts/telegram_links.h"
#include "service/accounts/throttle.h"
#include "service/accounts/user_state.h"
#include "service/bots/bot_ai.h"
#include "service/bots/bot_engine.h"
#include "service/bots/bot_results.h"
#include "service/bots/bot_routes.h"
#include "service/bots/bot_store.h"
#include "service/bots/bot_validation.h"
#include "service/bots/bots_channel.h"
#include "service/http/json_reply.h"
#include "service/http/query_fields.h"
#include "service/http/text_rules.h"
#include "service/market/binance_market_feed.h"
#include "service/market/derivative_history.h"
#include "service/market/ladder_calibrations.h"
#include "service/market/liquidation_levels.h"
#include "service/market/market_funding.h"
#include "service/market/market_recording.h"
#include "service/market/onchain_routes.h"
#include "service/market/venue_map.h"
#include "service/market/venue_market_feed.h"
#include "service/market/volume_profile.h"
#include "service/route_table.h"
#include "service/situations/situations.h"
#include "service/storage/store.h"
#include "service/trading/binance_journal_sync.h"
#include "service/trading/drawdown_watcher.h"
#include "service/trading/guard_actions.h"
#include "service/trading/paper_accounts.h"
#include "service/trading/position_guard.h"
#include "service/trading/trade_journal.h"

namespace ht::service {
namespace json = boost::json;
using net::Responder;
using net::ServerRequest;
using net::ServerResponse;

namespace {

constexpr std::size_t kMinPassword = 6;
constexpr std::size_t kMaxPassword = 256;
constexpr std::size_t kMaxLogin = 64;
constexpr std::size_t kMaxNickname = 32;
// The account of the development sign-in: nobody may take it with a password.
constexpr std::string_view kDevLogin = "dev";
// The names of the paper accounts, the position guard and the drawdown watcher among the market
// feed's watchers.
constexpr const char* kPaperWatcher = "paper";
constexpr const char* kGuardWatcher = "position-guard";
constexpr const char* kDrawdownWatcher = "drawdown-watcher";
// Silence allowed between two requests of a kept-alive connection.
constexpr std::chrono::milliseconds kIdleTimeout{5'000};
// A token unused for this long signs nobody in any more.
constexpr std::int64_t kTokenUnusedMs = 30LL * 24 * 60 * 60 * 1000;

// The sign-in page draws only its own inline style and posts only to itself; the browser may
// then follow the answer's redirect to the terminal's loopback callback.
// The site's home runs its one script from this origin and asks this origin only.
constexpr const char* kSitePolicy =
    "default-src 'none'; script-src 'self'; connect-src 'self'; style-src 'unsafe-inline'; "
    "frame-ancestors 'none'";
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; "
    "form-action 'self' http://127.0.0.1:* http://localhost:*; frame-ancestors 'none'";

std::string hex_bytes(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

std::optional<std::string> new_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return hex_bytes(bytes.data(), bytes.size());
}

// Tokens are stored as digests only, so a copy of the database signs nobody in.
std::string token_digest(std::string_view token) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest.data());
  return hex_bytes(digest.data(), digest.size());
}

std::string field(const QueryFields& fields, std::string_view name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The only callbacks the page sends a token to: the terminal's own listener on this machine.
// Anything else would hand a session to whoever wrote the link.
bool loopback_callback(std::string_view callback) {
  auto parsed = boost::urls::parse_absolute_uri(callback);
  if (!parsed) return false;
  const auto& url = *parsed;
  if (url.scheme() != "http" || url.has_userinfo() || !url.has_port() || url.port().empty() ||
      url.has_query() || url.has_fragment()) {
    return false;
  }
  const auto host = url.encoded_host();
  return (host == "127.0.0.1" || host == "localhost") && url.encoded_path() == "/callback";
}

// "dev ", " Dev" and "DEV" name the development account to a reader as much as "dev" does.
bool reserved_login(std::string_view login) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!login.empty() && space(login.front())) login.remove_prefix(1);
  while (!login.empty() && space(login.back())) login.remove_suffix(1);
  return login.size() == kDevLogin.size() &&
         std::equal(login.begin(), login.end(), kDevLogin.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Seconds to tell a refused client, rounded up so that it never comes back too early.
long long whole_seconds(std::chrono::milliseconds wait) {
  return std::chrono::ceil<std::chrono::seconds>(wait).count();
}

// The account record the pages read (`Me`): local accounts sign in with a password, so the
// sign-in method and the e-mail are unset; `telegram` names the linked chat.
json::object user_json(const Account& a, std::string_view role, json::object avatar,
                       std::optional<std::string> telegram) {
  return {{"id", std::to_string(a.id)},
          {"nickname", a.nickname},
          {"login", a.login},
          {"created_at", a.created_ms},
          {"role", role},
          {"avatar", std::move(avatar)},
          {"method", nullptr},
          {"email", nullptr},
          {"telegram", telegram ? json::value(*telegram) : json::value(nullptr)}};
}

ServerResponse no_content() { return ServerResponse{204, "", {}, ""}; }

ServerResponse retry_later(ServerResponse reply, std::chrono::milliseconds wait) {
  reply.headers.emplace_back("Retry-After", std::to_string(whole_seconds(wait)));
  return reply;
}

// A failed sign-in's answer waits out the time its failure closes the login and client, up to
// this long: enough to slow a guesser down, short enough that a person is not left staring at a
// page and a guesser cannot pile up waiting connections. Attempts during the rest of the time
// are refused, with the time left.
constexpr std::chrono::milliseconds kLongestHold{5'000};

// An answer and the earliest time it may go out: a failed sign-in's answer waits.
struct Answer {
  ServerResponse response;
  Clock::SteadyTime not_before{};
};

boost::asio::awaitable<void> answer_at(Clock& clock, Clock::SteadyTime at, ServerResponse reply,
                                       std::function<void(ServerResponse)> send) {
  co_await net::sleep_until(clock, at);
  send(std::move(reply));
}

std::optional<std::string> bearer(const ServerRequest& req) {
  const auto value = req.header("Authorization");
  if (!value || value->size() <= 7 || value->substr(0, 7) != "Bearer ") return std::nullopt;
  return std::string(value->substr(7));
}

constexpr std::string_view kKlineIntervals[] = {"1s", "1m", "3m", "5m",  "15m", "30m", "1h", "2h",
                                                "4h", "6h", "8h", "12h", "1d",  "3d",  "1w", "1M"};
constexpr int kMaxKlines = 1500;
constexpr std::string_view kVolumeProfilePrefix = "/market/vprofile/";

bool plain_symbol(std::string_view text) {
  return !text.empty() && text.size() <= 40 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// Where a venue serves its public klines in the Binance row layout.
std::optional<std::string> binance_kline_endpoint(const EndpointTable& endpoints,
                                                  std::string_view venue) {
  if (venue.empty() || venue == "binance") {
    return endpoints.origin(endpoint::binance_futures_rest) + "/fapi/v1/klines";
  }
  if (venue == "binance-spot")
    return endpoints.origin(endpoint::binance_spot_rest) + "/api/v3/klines";
  return std::nullopt;
}

// The venues whose own kline layout is turned into Binance rows here.
bool other_kline_venue(std::string_view venue) {
  return venue == "okx" || venue == "bybit" || venue == "bitget";
}

// The venue's own words when a 200 answer is a refusal: OKX's "code" other than "0" with "msg",
// Bybit's "retCode" other than 0 with "retMsg".
std::optional<std::string> refusal_in_answer(const json::value& body) {
  const auto* object = body.if_object();
  if (object == nullptr) return std::nullopt;
  const auto words = [object](std::string_view key) {
    const auto* msg = object->if_contains(key);
    return msg && msg->is_string() ? std::string(msg->as_string())
                                   : std::string("the venue refused the request");
  };
  if (const auto* code = object->if_contains("code"); code && code->is_string()) {
    if (code->as_string() != "0" && code->as_string() != "00000") return words("msg");
  }
  if (const auto* code = object->if_contains("retCode"); code && code->is_int64()) {
    if (code->as_int64() != 0) return words("retMsg");
  }
  return std::nullopt;
}

// Bybit says "Too many visits!" (retCode 10006) beside a 200: the venue is busy, not refusing.
bool rate_limited_answer(const json::value& body) {
  const auto* object = body.if_object();
  const auto* code = object ? object->if_contains("retCode") : nullptr;
  return code && code->is_int64() && code->as_int64() == 10006;
}

// Bars as rows of the Binance layout up to the close time: open time and close time in ms, the
// prices and the volume as decimal strings. The taker-buy volume the venue does not give stays
// out, so a reader never takes it for 0.
json::array binance_rows(const std::vector<CachedCandle>& bars, std::int64_t step_ms) {
  json::array rows;
  for (const auto& b : bars) {
    const auto open_ms = static_cast<std::int64_t>(b.time) * 1000;
    rows.push_back(json::array{open_ms, fmt::format("{}", b.open), fmt::format("{}", b.high),
                               fmt::format("{}", b.low), fmt::format("{}", b.close),
                               fmt::format("{}", b.volume), open_ms + step_ms - 1});
  }
  return rows;
}

// One-minute bars of a "/market/klines" answer for the situation tracker: nothing when the venue
// refused the symbol, no bars while it cannot be reached (tracking waits for it then).
Situations::Bars outcome_bars(const ServerResponse& answer) {
  if (answer.status == 400) return std::nullopt;
  std::vector<OutcomeBar> bars;
  if (answer.status != 200) return bars;
  boost::system::error_code ec;
  const auto rows = json::parse(answer.body, ec);
  if (ec || !rows.is_array()) return bars;
  const auto number = [](const json::value& v) {
    if (v.is_number()) return v.to_number<double>();
    if (!v.is_string()) return std::nan("");
    double d = std::nan("");
    const std::string_view text = v.as_string();
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
  };
  for (const auto& row : rows.as_array()) {
    const auto* r = row.if_array();
    if (!r || r->size() < 5 || !(*r)[0].is_number()) continue;
    OutcomeBar bar{(*r)[0].to_number<std::int64_t>(ec), number((*r)[2]), number((*r)[3]),
                   number((*r)[4])};
    if (ec || !std::isfinite(bar.high) || !std::isfinite(bar.low) || !std::isfinite(bar.close)) {
      continue;
    }
    bars.push_back(bar);
  }
  return bars;
}

}  // namespace

// Whether the service still stands, for answers of the venues that arrive on other threads: they
// read it under the lock, and the service is taken down only after it is cleared under the lock.
struct ServiceAlive {
  std::recursive_mutex mutex;
  Service::Impl* impl = nullptr;
};

struct Service::Impl {
  Impl(boost::asio::io_context& io, Clock& clock, ServiceOptions opts)
      : io(io), clock(clock), options(std::move(opts)) {
    alive->impl = this;
  }

  std::shared_ptr<ServiceAlive> alive = std::make_shared<ServiceAlive>();

  boost::asio::io_context& io;
  Clock& clock;
  ServiceOptions options;
  std::unique_ptr<Store> store;
  // The venue's public market data, one feed per product for everything of the service that
  // watches the market: the scanner, the paper accounts' fills and the forced closes.
  std::shared_ptr<BinanceMarketFeed> futures_feed;
  std::shared_ptr<BinanceMarketFeed> spot_feed;
  std::vector<std::shared_ptr<VenueMarketFeed>> venue_feeds;  // OKX, Bybit, Bitget
  std::shared_ptr<PaperAccounts> paper;
  std::unique_ptr<UserState> user_state;
  std::unique_ptr<Profiles> profiles;
  std::shared_ptr<AccountKeys> keys;
  std::unique_ptr<LadderCalibrations> calibrations;
  std::optional<MarketFunding> funding;
  // Open interest and funding history, public like the candles.
  std::unique_ptr<DerivativeHistory> derivatives;
  // Which venues list each coin, public like the candles.
  std::unique_ptr<VenueMap> venue_map;
  // The on-chain screens, from the venues' candles, open interest and top traders' ratio.
  std::unique_ptr<OnchainRoutes> onchain;
  std::shared_ptr<LiquidationLevels> liquidations;
  // The footprint and book heat minutes of the symbols the charts ask about.
  std::unique_ptr<MarketRecording> recording;
  std::shared_ptr<TradeJournal> journal;
  std::shared_ptr<BinanceJournalSync> journal_sync;
  // Linked Telegram chats and the notes sent to them.
  std::shared_ptr<TelegramLinks> telegram;
  // Trails and Position Manager records it runs with the accounts' Binance keys, on the prints of
  // the symbols they hold.
  std::shared_ptr<PositionGuard> guard;
  // Closes losing positions once an account's day loss reaches the limit in its risk copy, with
  // the same key and order path as the guard.
  std::shared_ptr<DrawdownWatcher> drawdown;
  std::unique_ptr<BotStore> bot_store;
  std::unique_ptr<BotValidations> bot_validations;
  std::unique_ptr<BotRoutes> bots;
  std::shared_ptr<BotAi> bot_ai;
  std::unique_ptr<BotResults> bot_results;
  BotsChannel bots_channel{options.bot_streams_per_account};
  // After the channel and the store it uses, so that it goes first.
  std::unique_ptr<BotEngine> bot_engine;
  // Shared trade ideas, their votes and comments, and their outcomes on the venue's candles.
  std::shared_ptr<Situations> situations;
  std::unique_ptr<net::LoopbackServer> server;
  std::optional<net::HttpClient> venues;
  std::unique_ptr<MarketScanner> scanner;
  SignInThrottle throttle;
  // Argon2id off the I/O threads; stopped first, so its jobs never outlive what they use.
  std::unique_ptr<PasswordWork> password_work =
      std::make_unique<PasswordWork>(options.password_work);
  // The hash an unknown login's password is checked against, so that its answer takes the same
  // Argon2id work as a wrong password's.
  std::string unknown_login_hash;

  std::optional<std::string> page_origin(const ServerRequest& req) const {
    const auto origin = req.header("Origin");
    if (!origin) return std::nullopt;
    const auto& list = options.page_origins;
    if (std::find(list.begin(), list.end(), *origin) == list.end()) return std::nullopt;
    return std::string(*origin);
  }

  // Each request goes to the first route of the table that takes it (see service_routes).
  void handle(ServerRequest req, Responder responder);
  std::variant<ServerResponse, net::WsSession> websocket(const ServerRequest& req);

  template <class Send>
  void deliver(Answer answer, Send send) {
    if (answer.not_before <= clock.steady()) return send(std::move(answer.response));
    boost::asio::co_spawn(
        boost::asio::make_strand(io),
        answer_at(clock, answer.not_before, std::move(answer.response), std::move(send)),
        boost::asio::detached);
  }

  // The public site serves the programming interface under "/api"; a development copy answers
  // the same routes at its root.
  static std::string_view route_path(const ServerRequest& req) {
    std::string_view path = req.path;
    if (path == "/api" || path.starts_with("/api/")) path.remove_prefix(4);
    return path;
  }

  // A venue's klines in the Binance row layout, fetched afresh and kept; when the venue cannot be
  // reached the kept rows answer instead.
  void klines(const ServerRequest& req, std::function<void(ServerResponse)> send) {
    const auto query = query_fields(req.query);
    KlineSeries series{field(query, "venue"), field(query, "symbol"), field(query, "interval")};
    const auto limit_text = field(query, "limit");
    const auto end_text = field(query, "endTime");
    std::int64_t end_time = std::numeric_limits<std::int64_t>::max();
    if (!end_text.empty()) {
      const auto [end, ec] =
          std::from_chars(end_text.data(), end_text.data() + end_text.size(), end_time);
      if (ec != std::errc{} || end != end_text.data() + end_text.size() || end_time < 0) {
        return send(error_reply(400, "endTime must be milliseconds since the epoch"));
      }
    }
    if (!plain_symbol(series.symbol)) return send(error_reply(400, "invalid symbol"));
    if (std::find(std::begin(kKlineIntervals), std::end(kKlineIntervals), series.interval) ==
        std::end(kKlineIntervals)) {
      return send(error_reply(400, "invalid interval"));
    }
    int limit = 500;
    if (!limit_text.empty()) {
      const auto [end, ec] =
          std::from_chars(limit_text.data(), limit_text.data() + limit_text.size(), limit);
      if (ec != std::errc{} || end != limit_text.data() + limit_text.size() || limit < 0 ||
          limit > kMaxKlines) {
        return send(error_reply(400, "limit must be 0 to 1500"));
      }
    }
    const bool other_venue = other_kline_venue(series.venue);
    net::HttpRequest request;
    if (other_venue) {
      const auto end = end_text.empty() ? std::nullopt : std::optional<std::uint64_t>(end_time);
      auto url = venue_klines_url(options.endpoints, series.venue, series.symbol, series.interval,
                                  static_cast<std::uint32_t>(limit), end);
      if (!url) return send(error_reply(400, url.error()));
      request.url = std::move(*url);
    } else {
      const auto base = binance_kline_endpoint(options.endpoints, series.venue);
      if (!base) return send(error_reply(400, "candles of this venue are not served"));
      request.url = *base + "?symbol=" + net::percent_encode(series.symbol) +
                    "&interval=" + net::percent_encode(series.interval) +
                    "&limit=" + std::to_string(limit);
      if (!end_text.empty()) request.url += "&endTime=" + std::to_string(end_time);
    }
    if (limit == 0) return send(json_reply(200, json::array{}));
    if (series.venue.empty()) series.venue = "binance";

    request.timeout = std::chrono::seconds(10);
    // The answer may come after the service is gone: it is read only while the service stands.
    venues->request(
        std::move(request), [alive = alive, series, limit, end_time, other_venue,
                             send = std::move(send)](net::NetResult<net::HttpResponse> answer) {
          std::optional<ServerResponse> reply;
          {
            std::lock_guard lock(alive->mutex);
            if (alive->impl == nullptr) return;
            reply =
                alive->impl->kline_answer(series, limit, end_time, other_venue, std::move(answer));
          }
          send(std::move(*reply));
        });
  }

  // The kept or fetched rows that answer a klines request once the venue has answered (or not).
  ServerResponse kline_answer(const KlineSeries& series, int limit, std::int64_t end_time,
                              bool other_venue, net::NetResult<net::HttpResponse> answer) {
    if (answer && answer->status >= 400 && answer->status < 500 && answer->status != 429) {
      // The venue refused the request itself (an unknown symbol): its own words.
      boost::system::error_code ec;
      const auto body = json::parse(answer->body, ec);
      const auto* msg = !ec && body.is_object() ? body.as_object().if_contains("msg") : nullptr;
      return error_reply(400, msg && msg->is_string() ? std::string_view(msg->as_string())
                                                      : "the venue refused the request");
    }
    if (answer && answer->status == 200) {
      boost::system::error_code ec;
      auto rows = json::parse(answer->body, ec);
      bool usable = !ec;
      if (usable && other_venue) {
        if (rate_limited_answer(rows)) {
          usable = false;
        } else if (const auto refusal = refusal_in_answer(rows)) {
          return error_reply(400, *refusal);
        } else {
          const auto step_ms = static_cast<std::int64_t>(interval_seconds(series.interval)) * 1000;
          rows = binance_rows(parse_venue_klines(series.venue, rows, clock.wall_ms()), step_ms);
        }
      }
      if (usable && rows.is_array()) {
        std::vector<std::pair<std::int64_t, std::string>> kept;
        for (const auto& row : rows.as_array()) {
          if (!row.is_array() || row.as_array().empty()) continue;
          const auto open = row.as_array()[0].to_number<std::int64_t>(ec);
          if (!ec) kept.emplace_back(open, json::serialize(row));
        }
        (void)store->save_klines(series, kept);
        if (!other_venue) return ServerResponse{200, "application/json", {}, answer->body};
        return json_reply(200, rows);
      }
    }
    // Unreachable, rate-limited or failing: the kept rows, if any.
    const auto kept = store->klines(series, limit, end_time);
    if (kept.empty()) return error_reply(502, "the venue is unreachable");
    std::string body = "[";
    for (const auto& row : kept) {
      if (body.size() > 1) body += ',';
      body += row;
    }
    body += ']';
    return ServerResponse{200, "application/json", {}, std::move(body)};
  }

  // The volume profile of the last `days` days (1 to 30, 7 when absent) of a Binance product's
  // hourly bars, fetched and kept as "/market/klines" keeps them, so a venue that cannot be
  // reached answers from the kept bars.
  void volume_profile_of(const ServerRequest& req, std::string_view path,
                         std::function<void(ServerResponse)> send) {
    const auto symbol = net::form_decode(path.substr(kVolumeProfilePrefix.size()));
    if (!DerivativeHistory::valid_symbol(symbol)) {
      return send(error_reply(400, "symbol must be 2 to 32 capital letters and digits"));
    }
    const auto query = query_fields(req.query);
    const auto days = query_count(query, "days", 7, 1, 30);
    if (!days) return send(error_reply(400, "days must be 1 to 30"));
    const auto venue_field = query.find("venue");
    const std::string venue = venue_field == query.end() ? "binance" : venue_field->second;
    if (venue != "binance" && venue != "binance-spot") {
      return send(error_reply(400, "venue must be binance or binance-spot"));
    }
    ServerRequest bars = req;
    // One more than the span: the newest bar is still open and is left out.
    bars.query = "venue=" + venue + "&symbol=" + symbol +
                 "&interval=1h&limit=" + std::to_string(*days * 24 + 1);
    klines(bars, [this, send = std::move(send)](ServerResponse answer) {
      if (answer.status != 200) return send(std::move(answer));
      boost::system::error_code ec;
      const auto rows = json::parse(answer.body, ec);
      if (ec || !rows.is_array()) return send(error_reply(502, "the venue is unreachable"));
      send(json_reply(200, volume_profile(rows.as_array(), clock.wall_ms())));
    });
  }

  // A page's socket cannot send a bearer header: "/bots-ws" carries the token in its address.
  std::optional<Account> socket_account(const ServerRequest& req) {
    const auto token = field(query_fields(req.query), "token");
    if (token.empty()) return std::nullopt;
    return store->account_for_token(token_digest(token), clock.wall_ms(), kTokenUnusedMs);
  }

  // "/bots-ws": the bot frames of the signed-in account. The server has refused foreign page
  // origins before this.
  std::variant<ServerResponse, net::WsSession> bot_stream(const Account& account) {
    auto session = bots_channel.session(account.id);
    if (!session) {
      return retry_later(
          error_reply(429, fmt::format("this account has {} bot streams open, its limit: close "
                                       "one and try again",
                                       options.bot_streams_per_account)),
          std::chrono::seconds(5));
    }
    return std::move(*session);
  }

  ServerResponse preflight(const ServerRequest& req) {
    if (!page_origin(req)) return error_reply(403, "origin not allowed");
    auto reply = no_content();
    reply.headers = {{"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                     {"Access-Control-Max-Age", "600"}};
    return reply;
  }

  std::optional<Account> signed_in(const ServerRequest& req) {
    const auto token = bearer(req);
    if (!token) return std::nullopt;
    return store->account_for_token(token_digest(*token), clock.wall_ms(), kTokenUnusedMs);
  }

  ServerResponse me(const Account& account) {
    return json_reply(200, json::object{{"user", user_record(account)}});
  }

  json::object user_record(const Account& account) {
    return user_json(account, situations->role(account.login), profiles->avatar(account.id),
                     telegram->linked_name(account.id));
  }

  // One change of the profile: the nickname, or the avatar.
  ServerResponse change_me(const ServerRequest& req, Account account) {
    auto nickname = profiles->apply(account.id, req.body, account.nickname);
    if (!nickname) return error_reply(400, nickname.error());
    account.nickname = std::move(*nickname);
    return json_reply(200, json::object{{"user", user_record(account)}});
  }

  // The terminal's copy of its risk gate, for a drawdown watcher of the service: the switch, the
  // daily limit, today's loss, the locks' ends and the break-even and trail steps. Only these
  // members are kept, each checked for its kind; the latest copy per account replaces the last.
  ServerResponse save_risk_state(const ServerRequest& req, const Account& account) {
    boost::system::error_code ec;
    const auto body = json::parse(req.body, ec);
    if (ec || !body.is_object()) return error_reply(400, "body must be a JSON object");
    const auto& in = body.as_object();
    const auto* enabled = in.if_contains("enabled");
    if (!enabled || !enabled->is_bool()) return error_reply(400, "enabled must be true or false");
    json::object kept{{"enabled", enabled->as_bool()}};
    const auto finite = [](const json::value& v) {
      return v.is_number() && std::isfinite(v.to_number<double>());
    };
    for (const auto* name : {"maxPositionUsd", "dailyLossLimitUsd", "realizedLossTodayUsd",
                             "lockedUntilMs", "tiltLockedUntilMs", "autoBeAtR", "autoTrailStepR"}) {
      const auto* v = in.if_contains(name);
      if (!v || v->is_null()) {
        kept[name] = nullptr;
      } else if (finite(*v)) {
        kept[name] = *v;
      } else {
        return error_reply(400, std::string(name) + " must be a number or null");
      }
    }
    const auto now = clock.wall_ms();
    if (auto saved = store->save_trade_guard(account.id, json::serialize(kept), now); !saved) {
      return error_reply(500, saved.error());
    }
    drawdown->copy(account.id, kept, now);
    return no_content();
  }

  ServerResponse risk_state(const Account& account) {
    const auto kept = store->trade_guard(account.id);
    if (!kept) return json_reply(200, nullptr);
    return ServerResponse{200, "application/json", {}, *kept};
  }

  ServerResponse paper_state(const Account& account) { return paper->state_of(account.id); }

  ServerResponse paper_command(const ServerRequest& req, const Account& account) {
    auto answer = paper->command(account.id, req.body);
    if (answer.status == 200) futures_feed->watch(kPaperWatcher, paper->followed_symbols());
    return answer;
  }

  ServerResponse liquidation_levels(const ServerRequest& req) {
    const auto query = query_fields(req.query);
    return liquidations->answer(field(query, "symbol"), field(query, "price"));
  }

  ServerResponse market_bots() {
    if (!scanner) return error_reply(503, "the market scanner is not running");
    return ServerResponse{200, "application/json", {}, scanner->bots_json()};
  }

  // The scanner's stream "/ws" is public, as the web site serves it: no token.
  std::variant<ServerResponse, net::WsSession> scanner_stream() {
    if (!scanner) return error_reply(503, "the market scanner is not running");
    auto session = scanner->session();
    if (!session) {
      return retry_later(error_reply(503, "too many scanner streams are open: try again later"),
                         std::chrono::seconds(5));
    }
    return std::move(*session);
  }

  ServerResponse logout(const ServerRequest& req) {
    if (const auto token = bearer(req)) store->revoke_token(token_digest(*token));
    return no_content();
  }

  Result<std::string> issue_token(const Account& account) {
    const auto token = new_token();
    if (!token) return fail("could not draw a token");
    const auto now = clock.wall_ms();
    store->forget_tokens_unused_since(now - kTokenUnusedMs);
    if (auto added = store->add_token(token_digest(*token), account.id, now); !added) {
      return fail(added.error());
    }
    return *token;
  }

  // Development sign-in: the configured credential stands for one local development account.
  // Wrong credentials count against the client like wrong passwords.
  Answer dev_sign_in(const ServerRequest& req) {
    json::value body;
    boost::system::error_code ec;
    body = json::parse(req.body, ec);
    if (ec || !body.is_object()) return {error_reply(400, "body must be a JSON object")};
    const auto now = clock.steady();
    if (const auto wait = throttle.wait({}, req.peer, now); wait.count() > 0) {
      return {retry_later(
          error_reply(
              429, fmt::format("too many failed attempts: try again in {} s", whole_seconds(wait))),
          wait)};
    }
    const auto* credential = body.as_object().if_contains("credential");
    if (options.dev_credential.empty() || !credential || !credential->is_string() ||
        !net::equal_constant_time(credential->as_string(), options.dev_credential)) {
      const auto hold = std::min(throttle.failed({}, req.peer, now), kLongestHold);
      return {error_reply(401, "invalid credential"), now + hold};
    }
    std::string nickname = "Developer";
    if (const auto* n = body.as_object().if_contains("nickname"); n && n->is_string()) {
      const std::string_view given = n->as_string();
      if (!given.empty() && utf8_length(given) <= kMaxNickname) nickname = std::string(given);
    }
    std::optional<Account> account;
    if (auto found = store->find_login(kDevLogin)) {
      account = found->account;
    } else {
      // Nobody can sign in to this account with a password: its hash matches nothing.
      auto created = store->create_account(kDevLogin, nickname, "-", clock.wall_ms());
      if (!created) return {error_reply(500, created.error())};
      account = *created;
    }
    auto token = issue_token(*account);
    if (!token) return {error_reply(500, token.error())};
    return {json_reply(200, json::object{{"token", *token}, {"user", user_record(*account)}})};
  }

  ServerResponse page(int status, std::string html, const char* policy = kPagePolicy) {
    ServerResponse reply{status, "text/html; charset=utf-8", {}, std::move(html)};
    reply.headers = {{"Content-Security-Policy", policy},
                     {"X-Frame-Options", "DENY"},
                     {"Referrer-Policy", "no-referrer"},
                     {"Cache-Control", "no-store"}};
    return reply;
  }

  // The site's home: the signed-in account's nickname, read with the token the terminal's radar
  // window (or an earlier visit) left under "hr_token". The script is a file of its own, so the
  // page's policy allows no inline script.
  ServerResponse site_home() {
    return page(200, R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Halvern Radar</title>
<style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#05070E;color:rgba(230,236,246,0.85);font-family:Inter,-apple-system,sans-serif}</style>
<script src="/site.js" defer></script>
</head><body><main><h1>Halvern Radar</h1><p id="who">Not signed in</p></main></body></html>
)",
                kSitePolicy);
  }

  ServerResponse site_script() {
    auto reply = ServerResponse{200, "text/javascript; charset=utf-8", {}, R"(
(function () {
  var who = document.getElementById("who");
  var token = null;
  try { token = localStorage.getItem("hr_token"); } catch (e) { token = null; }
  if (typeof token !== "string" || token === "") return;
  fetch("/api/me", { headers: { Authorization: "Bearer " + token } })
    .then(function (r) { return r.ok ? r.json() : null; })
    .then(function (body) {
      var nick = body && body.user && body.user.nickname;
      if (typeof nick === "string") who.textContent = "Signed in as " + nick;
    })
    .catch(function () {});
})();
)"};
    reply.headers = {{"Cache-Control", "no-store"}};
    return reply;
  }

  ServerResponse login_form(int status, std::string_view callback, std::string_view state,
                            std::string_view login, std::string_view error) {
    std::string error_line;
    if (!error.empty()) error_line = "<p class=\"error\">" + html_escape(error) + "</p>";
    return page(status, fmt::format(R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Halvern — sign in</title>
<style>body{{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#05070E;color:rgba(230,236,246,0.85);font-family:Inter,-apple-system,sans-serif}}form{{width:320px;display:flex;flex-direction:column;gap:10px}}input{{padding:8px;border-radius:6px;border:1px solid #2a3040;background:#0c1018;color:inherit}}button{{padding:8px;border-radius:6px;border:0;cursor:pointer}}.error{{color:#f0616d}}</style>
</head><body><form method="post" action="login">
<h1>Halvern Terminal</h1>
<input type="hidden" name="callback" value="{}">
<input type="hidden" name="state" value="{}">
<label>Login <input name="login" autocomplete="username" required maxlength="64" value="{}"></label>
<label>Password <input name="password" type="password" autocomplete="current-password" required></label>
<label>Nickname (new account) <input name="nickname" maxlength="32"></label>
{}
<button type="submit" name="action" value="signin">Sign in</button>
<button type="submit" name="action" value="create">Create account</button>
</form></body></html>
)",
                                    html_escape(callback), html_escape(state), html_escape(login),
                                    error_line));
  }

  ServerResponse login_page(const ServerRequest& req) {
    const auto query = query_fields(req.query);
    const auto callback = field(query, "callback");
    if (!loopback_callback(callback)) {
      return page(400,
                  "<!doctype html><title>Halvern</title><p>This sign-in link is not valid: "
                  "open it from the terminal.</p>");
    }
    return login_form(200, callback, field(query, "state"), "", "");
  }

  // What the sign-in form posts.
  struct LoginForm {
    std::string callback;
    std::string state;
    std::string login;
    std::string password;
    std::string nickname;
    bool create = false;
  };

  Answer form_again(const LoginForm& form, int status, std::string_view error) {
    return {login_form(status, form.callback, form.state, form.login, error)};
  }

  // The form's checks that need no hashing answer here; the rest goes to the password threads,
  // and a full queue of them is answered 503 at once.
  void login_submit(const ServerRequest& req, std::function<void(ServerResponse)> send) {
    const auto fields = query_fields(req.body);
    LoginForm form{field(fields, "callback"), field(fields, "state"),
                   field(fields, "login"),    field(fields, "password"),
                   field(fields, "nickname"), field(fields, "action") == "create"};
    if (!loopback_callback(form.callback)) {
      return send(page(400,
                       "<!doctype html><title>Halvern</title><p>This sign-in link is not valid: "
                       "open it from the terminal.</p>"));
    }
    auto again = [&](int status, std::string_view error) {
      deliver(form_again(form, status, error), send);
    };
    const auto& login = form.login;
    if (form.create && !valid_utf8(login)) return again(400, "Login must be valid UTF-8 text");
    if (login.empty() || utf8_length(login) > kMaxLogin) {
      return again(400, "Login must be 1 to 64 characters");
    }
    if (form.password.size() > kMaxPassword) return again(400, "Password is too long");
    if (reserved_login(login)) return again(403, "This login is reserved");
    const auto now = clock.steady();
    if (form.create) {
      if (utf8_length(form.password) < kMinPassword) {
        return again(400, "Password must be at least 6 characters");
      }
      if (form.nickname.empty()) form.nickname = login;
      if (!valid_utf8(form.nickname)) return again(400, "Nickname must be valid UTF-8 text");
      if (utf8_length(form.nickname) > kMaxNickname) return again(400, "Nickname is too long");
      if (const auto wait = throttle.sign_up(req.peer, now); wait.count() > 0) {
        auto refused =
            form_again(form, 429,
                       fmt::format("Too many new accounts from this client: try again in {} s",
                                   whole_seconds(wait)));
        refused.response = retry_later(std::move(refused.response), wait);
        return deliver(std::move(refused), send);
      }
    } else if (auto refused = sign_in_closed(form, req.peer, now)) {
      return deliver(std::move(*refused), send);
    }
    const bool queued = password_work->submit([this, form, peer = std::string(req.peer), send] {
      deliver(form.create ? create_account(form, peer) : check_sign_in(form, peer), send);
    });
    if (!queued) {
      auto busy = form_again(form, 503, "The service is busy: try again in a moment");
      busy.response = retry_later(std::move(busy.response), std::chrono::seconds(1));
      deliver(std::move(busy), send);
    }
  }

  // While the login (or this client, for a login it has not signed in to) is closed, every
  // attempt gets the same refusal unchecked, right password or not.
  std::optional<Answer> sign_in_closed(const LoginForm& form, std::string_view peer,
                                       Clock::SteadyTime now) {
    const auto wait = throttle.wait(form.login, peer, now);
    if (wait.count() <= 0) return std::nullopt;
    auto refused = form_again(
        form, 429, fmt::format("Too many failed sign-ins: try again in {} s", whole_seconds(wait)));
    refused.response = retry_later(std::move(refused.response), wait);
    return refused;
  }

  // On a password thread.
  Answer create_account(const LoginForm& form, const std::string& peer) {
    auto hash = crypto::hash_password(form.password);
    if (!hash) return form_again(form, 500, hash.error());
    auto created = store->create_account(form.login, form.nickname, *hash, clock.wall_ms());
    if (!created) {
      return form_again(form, created.error() == "login is taken" ? 409 : 500, created.error());
    }
    throttle.succeeded(form.login, peer, clock.steady());
    return signed_in_answer(form, *created);
  }

  // On a password thread. The throttle is asked again: failures of parallel attempts may have
  // closed the login while this one waited for a thread.
  Answer check_sign_in(const LoginForm& form, const std::string& peer) {
    const auto now = clock.steady();
    if (auto refused = sign_in_closed(form, peer, now)) return std::move(*refused);
    // An unknown login costs the same Argon2id work as a wrong password.
    auto found = store->find_login(form.login);
    const bool known = found && found->password_hash.starts_with("$argon2id$");
    const bool right =
        verify_password(known ? found->password_hash : unknown_login_hash, form.password);
    const auto checked = clock.steady();
    if (!known || !right) {
      auto wrong = form_again(form, 401, "Wrong login or password");
      wrong.not_before =
          checked + std::min(throttle.failed(form.login, peer, checked), kLongestHold);
      return wrong;
    }
    throttle.succeeded(form.login, peer, checked);
    return signed_in_answer(form, found->account);
  }

  Answer signed_in_answer(const LoginForm& form, const Account& account) {
    auto token = issue_token(account);
    if (!token) return form_again(form, 500, token.error());
    std::string target = form.callback + "?token=" + net::percent_encode(*token);
    if (!form.state.empty()) target += "&state=" + net::percent_encode(form.state);
    ServerResponse reply{303, "", {{"Location", target}}, ""};
    reply.headers.emplace_back("Cache-Control", "no-store");
    reply.headers.emplace_back("Referrer-Policy", "no-referrer");
    return {std::move(reply)};
  }
};

namespace {

using Impl = Service::Impl;

bool any_path(std::string_view) { return true; }

bool volume_profile_path(std::string_view path) { return path.starts_with(kVolumeProfilePrefix); }

bool journal_entry_path(std::string_view path) { return TradeJournal::owns("PATCH", path); }

// Detected bots, liquidation levels and funding are for signed-in users, as every route of the
// programming interface; the candles and the series built on them are public, as the web site
// serves them.
const Route kRoutes[] = {
    {"OPTIONS", "/{path}", any_path, Under::Site, Access::Public,
     +[](Impl& s, RouteCall c) { c.send(s.preflight(c.req)); }},
    {"GET", "/market/klines", nullptr, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.klines(c.req, std::move(c.send)); }},
    {"GET", "/onchain/{screen}", OnchainRoutes::owns, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.onchain->answer(c.req, c.path, std::move(c.send)); }},
    // The venue's spot candles, kept like every other series of "/market/klines".
    {"GET", "/market/spot-klines", nullptr, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) {
       if (!OnchainRoutes::valid_symbol(field(query_fields(c.req.query), "symbol"))) {
         return c.send(error_reply(400, "symbol must be 2 to 20 capital letters and digits"));
       }
       c.req.query = "venue=binance-spot&" + c.req.query;
       s.klines(c.req, std::move(c.send));
     }},
    {"GET", "/market/vprofile/{symbol}", volume_profile_path, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.volume_profile_of(c.req, c.path, std::move(c.send)); }},
    {"GET", "/market/oi-history/{symbol}", DerivativeHistory::owns, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.derivatives->answer(c.req, c.path, std::move(c.send)); }},
    {"GET", "/market/venues", VenueMap::owns, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.venue_map->answer(std::move(c.send)); }},
    {"GET", "/market/funding/{symbol}", MarketFunding::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { s.funding->answer(c.path, std::move(c.send)); }},
    {"POST", "/login", nullptr, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.login_submit(c.req, std::move(c.send)); }},
    {"POST", "/auth/google", nullptr, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { s.deliver(s.dev_sign_in(c.req), std::move(c.send)); }},
    {"POST", "/trades/sync-binance", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { s.journal_sync->run(c.account->id, std::move(c.send)); }},
    {"*", "/bot-keys/{id}", AccountKeys::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) {
       s.keys->handle(c.req, c.path, c.account->id, std::move(c.send));
     }},
    {"*", "/ai/generate", BotAi::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { s.bot_ai->handle(c.req, c.account->id, std::move(c.send)); }},
    {"*", "/bot-instances/{id}/trades/{trade}/chart", BotResults::owns, Under::Api,
     Access::SignedIn,
     +[](Impl& s, RouteCall c) {
       s.bot_results->handle(c.req, c.path, c.account->id, std::move(c.send));
     }},
    {"*", "/position-guard/trail/{symbol}", PositionGuard::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) {
       s.guard->handle(c.req, c.path, c.account->id, std::move(c.send));
     }},
    {"GET", "/", nullptr, Under::Site, Access::Public,
     +[](Impl& s, RouteCall c) { c.send(s.site_home()); }},
    {"GET", "/site.js", nullptr, Under::Site, Access::Public,
     +[](Impl& s, RouteCall c) { c.send(s.site_script()); }},
    {"GET", "/login", nullptr, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { c.send(s.login_page(c.req)); }},
    {"GET", "/me", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.me(*c.account)); }},
    {"PATCH", "/me", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.change_me(c.req, *c.account)); }},
    {"GET", "/market/bots", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.market_bots()); }},
    {"GET", "/market/liquidation-levels", LiquidationLevels::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.liquidation_levels(c.req)); }},
    {"GET", "/market/fp-minutes/{symbol}", MarketRecording::owns, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { c.send(s.recording->answer(c.req, c.path)); }},
    {"*", "/ladder-calibration/{symbol}", LadderCalibrations::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.calibrations->handle(c.req, c.path, c.account->id)); }},
    // Signing out needs no live session: an unknown token is as good as revoked.
    {"POST", "/logout", nullptr, Under::Api, Access::Public,
     +[](Impl& s, RouteCall c) { c.send(s.logout(c.req)); }},
    {"POST", "/trade-guard/risk-state", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.save_risk_state(c.req, *c.account)); }},
    {"GET", "/trade-guard/risk-state", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.risk_state(*c.account)); }},
    {"GET", "/virtual", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.paper_state(*c.account)); }},
    {"POST", "/virtual/cmd", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.paper_command(c.req, *c.account)); }},
    {"GET PUT", "/user-state", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) {
       if (c.req.method == "PUT") return c.send(s.user_state->push(c.account->id, c.req.body));
       const auto query = query_fields(c.req.query);
       c.send(s.user_state->pull(c.account->id, field(query, "deviceId"), field(query, "since")));
     }},
    {"*", "/bots/{id}", BotRoutes::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.bots->handle(c.req, c.path, c.account->id)); }},
    {"*", "/situations/{id}", Situations::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.situations->handle(c.req, c.path, *c.account)); }},
    {"GET POST", "/trades", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.journal->handle(c.req, c.path, c.account->id)); }},
    {"PATCH", "/trades/{id}", journal_entry_path, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.journal->handle(c.req, c.path, c.account->id)); }},
    {"*", "/telegram", TelegramLinks::owns, Under::Api, Access::SignedIn,
     +[](Impl& s, RouteCall c) { c.send(s.telegram->handle(c.req, c.path, c.account->id)); }},
    // The scanner's stream is public, as the web site serves it: no token.
    {"GET", "/ws", nullptr, Under::Site, Access::Public,
     +[](Impl& s, const ServerRequest&, const Account*) { return s.scanner_stream(); }},
    {"GET", "/bots-ws", nullptr, Under::Api, Access::SignedIn,
     +[](Impl& s, const ServerRequest&, const Account* account) { return s.bot_stream(*account); }},
};

}  // namespace

std::span<const Route> service_routes() { return kRoutes; }

void Service::Impl::handle(ServerRequest req, Responder responder) {
  auto send = [responder, origin = page_origin(req)](ServerResponse reply) {
    if (origin) {
      reply.headers.emplace_back("Access-Control-Allow-Origin", *origin);
      reply.headers.emplace_back("Vary", "Origin");
    }
    responder.send(std::move(reply));
  };
  const auto api_path = route_path(req);
  for (const auto& route : kRoutes) {
    const auto* handler = std::get_if<HttpHandler>(&route.handler);
    const std::string_view path = route.under == Under::Api ? api_path : req.path;
    if (!handler || !route_takes(route, req.method, path)) continue;
    std::optional<Account> account;
    if (route.access == Access::SignedIn) {
      account = signed_in(req);
      if (!account) return send(error_reply(401, "unauthorized"));
    }
    return (*handler)(*this, RouteCall{req, path, account ? &*account : nullptr, std::move(send)});
  }
  send(error_reply(404, "not found"));
}

std::variant<ServerResponse, net::WsSession> Service::Impl::websocket(const ServerRequest& req) {
  const auto api_path = route_path(req);
  for (const auto& route : kRoutes) {
    const auto* handler = std::get_if<WsHandler>(&route.handler);
    const std::string_view path = route.under == Under::Api ? api_path : req.path;
    if (!handler || !route_takes(route, req.method, path)) continue;
    std::optional<Account> account;
    if (route.access == Access::SignedIn) {
      account = socket_account(req);
      if (!account) return error_reply(401, "unauthorized");
    }
    return (*handler)(*this, req, account ? &*account : nullptr);
  }
  return error_reply(404, "not found");
}

Service::Service(boost::asio::io_context& io, Clock& clock, ServiceOptions options)
    : impl_(std::make_unique<Impl>(io, clock, std::move(options))) {}

Service::~Service() {
  stop();
  std::lock_guard lock(impl_->alive->mutex);
  impl_->alive->impl = nullptr;
}

Status Service::start() {
  if (impl_->options.ai) {
    if (auto usable = check_ai_options(*impl_->options.ai); !usable) return usable;
  }
  if (impl_->options.telegram) {
    if (auto usable = check_telegram_options(*impl_->options.telegram); !usable) return usable;
  }
  std::error_code ec;
  const auto& dir = impl_->options.data_dir;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create the data folder: " + ec.message());
  // The folder holds the password hashes: this user's alone.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return fail("cannot make the data folder private: " + ec.message());
  auto store = Store::open(dir / "service.sqlite3");
  if (!store) return fail(store.error());
  impl_->store = std::move(*store);
  auto user_state = UserState::open(dir / "service.sqlite3", impl_->clock, impl_->options.storage);
  if (!user_state) return fail(user_state.error());
  impl_->user_state = std::move(*user_state);
  auto journal = TradeJournal::open(dir / "service.sqlite3", impl_->clock);
  if (!journal) return fail(journal.error());
  impl_->journal = std::move(*journal);
  auto paper = PaperAccounts::open(dir / "service.sqlite3", impl_->clock, impl_->journal);
  if (!paper) return fail(paper.error());
  impl_->paper = std::move(*paper);
  auto calibrations = LadderCalibrations::open(dir / "service.sqlite3", impl_->clock);
  if (!calibrations) return fail(calibrations.error());
  impl_->calibrations = std::move(*calibrations);
  const auto& endpoints = impl_->options.endpoints;
  auto futures_feed = BinanceMarketFeed::make(impl_->io, impl_->clock, endpoints, true);
  if (!futures_feed) return fail(futures_feed.error());
  impl_->futures_feed = std::move(*futures_feed);
  auto spot_feed = BinanceMarketFeed::make(impl_->io, impl_->clock, endpoints, false);
  if (!spot_feed) return fail(spot_feed.error());
  impl_->spot_feed = std::move(*spot_feed);
  // The listeners hold the accounts and the feed weakly: a late print after the service is gone
  // finds nothing to do.
  impl_->futures_feed->add_print_listener(
      [weak_paper = std::weak_ptr(impl_->paper), weak_feed = std::weak_ptr(impl_->futures_feed)](
          const std::string& symbol, const MarketPrint& print) {
        const auto accounts = weak_paper.lock();
        const auto feed = weak_feed.lock();
        if (accounts && feed && accounts->print(symbol, print.price)) {
          feed->watch(kPaperWatcher, accounts->followed_symbols());
        }
      });
  impl_->futures_feed->watch(kPaperWatcher, impl_->paper->followed_symbols());
  for (const auto* venue : {"okx", "bybit", "bitget"}) {
    auto feed = VenueMarketFeed::make(impl_->io, impl_->clock, endpoints, venue);
    if (!feed) return fail(feed.error());
    impl_->venue_feeds.push_back(std::move(*feed));
  }
  auto recording = MarketRecording::open(impl_->io, impl_->clock, dir / "market_minutes.sqlite3",
                                         impl_->futures_feed, impl_->spot_feed, impl_->venue_feeds);
  if (!recording) return fail(recording.error());
  impl_->recording = std::move(*recording);
  impl_->liquidations = std::make_shared<LiquidationLevels>(impl_->clock);
  impl_->futures_feed->follow_liquidations(
      [weak = std::weak_ptr(impl_->liquidations)](const std::string& symbol,
                                                  const MarketLiquidation& forced) {
        if (const auto liquidations = weak.lock()) liquidations->record(symbol, forced);
      });
  auto bot_store = BotStore::open(dir / "bots.sqlite3");
  if (!bot_store) return fail(bot_store.error());
  impl_->bot_store = std::move(*bot_store);
  const auto unknown_password = new_token();
  if (!unknown_password) return fail("could not draw a token");
  auto unknown_login_hash = crypto::hash_password(*unknown_password);
  if (!unknown_login_hash) return fail(unknown_login_hash.error());
  impl_->unknown_login_hash = std::move(*unknown_login_hash);
  net::LoopbackServerOptions server_options;
  server_options.port = impl_->options.port;
  server_options.allowed_origins = impl_->options.page_origins;
  server_options.limits = impl_->options.listener;
  // A kept-alive connection gets a short silence; the listener itself drops the idle ones past
  // their share and websockets that stop reading.
  server_options.limits.idle_timeout = std::min(server_options.limits.idle_timeout, kIdleTimeout);
  // The settings mirror takes bodies up to 2 MB and answers a larger one with 413 itself; the
  // listener only closes the connection on a body past its own limit.
  server_options.max_body_bytes = 2 * UserState::kMaxBody;
  auto venues = net::HttpClient::make(impl_->io);
  if (!venues) return fail(venues.error());
  impl_->venues.emplace(std::move(*venues));
  auto profiles = Profiles::open(dir / "service.sqlite3");
  if (!profiles) return fail(profiles.error());
  impl_->profiles = std::move(*profiles);
  auto telegram = TelegramLinks::open(dir / "service.sqlite3", impl_->options.telegram,
                                      endpoints.origin(kTelegramBotApi), *impl_->venues, impl_->io,
                                      impl_->clock);
  if (!telegram) return fail(telegram.error());
  impl_->telegram = std::move(*telegram);
  impl_->journal->on_note(
      [weak = std::weak_ptr(impl_->telegram)](std::int64_t account, const json::object& row) {
        if (const auto telegram = weak.lock()) telegram->notify(account, close_note(row));
      });
  auto seal =
      KeySeal::open(impl_->options.key_file.empty() ? dir / "keys.seal" : impl_->options.key_file);
  if (!seal) return fail(seal.error());
  auto keys = AccountKeys::open(dir / "service.sqlite3", *seal, *impl_->venues,
                                impl_->options.endpoints, impl_->clock);
  if (!keys) return fail(keys.error());
  impl_->keys = std::move(*keys);
  impl_->funding.emplace(*impl_->venues, impl_->clock,
                         endpoints.origin(endpoint::binance_futures_rest));
  auto derivatives = DerivativeHistory::open(dir / "service.sqlite3", *impl_->venues, impl_->clock,
                                             endpoints.origin(endpoint::binance_futures_rest));
  if (!derivatives) return fail(derivatives.error());
  impl_->derivatives = std::move(*derivatives);
  auto venue_map = VenueMap::open(dir / "service.sqlite3", *impl_->venues, impl_->clock, endpoints);
  if (!venue_map) return fail(venue_map.error());
  impl_->venue_map = std::move(*venue_map);
  impl_->onchain =
      std::make_unique<OnchainRoutes>(*impl_->venues, impl_->clock, endpoints, *impl_->derivatives);
  auto journal_sync =
      BinanceJournalSync::open(dir / "service.sqlite3", impl_->keys, impl_->journal, impl_->clock);
  if (!journal_sync) return fail(journal_sync.error());
  impl_->journal_sync = std::move(*journal_sync);
  // The guard and the drawdown watcher trade with the account's Binance key on the service.
  const PositionGuard::KeyOf key_of =
      [weak_keys = std::weak_ptr(impl_->keys)](
          std::int64_t account) -> Result<std::optional<VenueCredentials>> {
    const auto keys = weak_keys.lock();
    if (!keys) return std::optional<VenueCredentials>{};
    return keys->binance_account_key(account);
  };
  const auto follow_as = [weak_feed = std::weak_ptr(impl_->futures_feed)](const char* watcher) {
    return [weak_feed, watcher](std::vector<std::string> symbols) {
      if (const auto feed = weak_feed.lock()) feed->watch(watcher, symbols);
    };
  };
  // Both write what they do to the account's action log and their closes to its journal.
  auto actions = GuardActions::open(dir / "service.sqlite3", impl_->clock);
  if (!actions) return fail(actions.error());
  const GuardRecords records{std::move(*actions), impl_->journal};
  auto guard = PositionGuard::open(dir / "service.sqlite3", impl_->io,
                                   VenueHttp{*impl_->venues, &impl_->clock}, key_of,
                                   follow_as(kGuardWatcher), records);
  if (!guard) return fail(guard.error());
  impl_->guard = std::move(*guard);
  impl_->drawdown = std::make_shared<DrawdownWatcher>(impl_->io, impl_->clock,
                                                      VenueHttp{*impl_->venues, &impl_->clock},
                                                      key_of, follow_as(kDrawdownWatcher), records);
  // The print listener holds both weakly: a late print after the service is gone finds nothing
  // to do.
  impl_->futures_feed->add_print_listener(
      [weak_guard = std::weak_ptr(impl_->guard), weak_drawdown = std::weak_ptr(impl_->drawdown)](
          const std::string& symbol, const MarketPrint& print) {
        if (const auto guard = weak_guard.lock()) guard->print(symbol, print.price);
        if (const auto drawdown = weak_drawdown.lock()) drawdown->print(symbol);
      });
  impl_->futures_feed->watch(kGuardWatcher, impl_->guard->followed_symbols());
  for (const auto& kept : impl_->store->trade_guards()) {
    boost::system::error_code ec;
    const auto state = json::parse(kept.state, ec);
    if (!ec) impl_->drawdown->copy(kept.account_id, state, kept.updated_ms);
  }
  impl_->drawdown->run();
  impl_->bot_engine = std::make_unique<BotEngine>(
      impl_->clock, *impl_->venues,
      impl_->options.endpoints.origin(endpoint::binance_futures_rest) + "/fapi/v1/klines",
      impl_->futures_feed, *impl_->bot_store, impl_->bots_channel);
  impl_->bot_engine->keep_minutes(
      [store = impl_->store.get()](const std::string& symbol,
                                   const std::vector<std::pair<std::int64_t, std::string>>& rows) {
        (void)store->save_klines({"binance", symbol, "1m"}, rows);
      });
  // A run that ends on its own is the account's Telegram note when it switched halts on.
  const auto halt_told = [weak = std::weak_ptr(impl_->telegram), bots = impl_->bot_store.get()](
                             std::int64_t account, const BotInstanceRow& row) {
    const auto telegram = weak.lock();
    if (!telegram || !row.state_msg) return;
    const auto script = bots->script(account, row.script_id);
    telegram->notify(account, TelegramNote::Halt,
                     halt_note(script ? script->name : row.script_id, row.symbol, *row.state_msg));
  };
  impl_->bot_engine->on_halt(halt_told);
  // LIVE runs trade with a key the user keeps here, inside the limits the terminal's risk gate
  // last sent, and their closes reach the account's journal.
  const auto trading_key = [weak = std::weak_ptr(impl_->keys)](std::int64_t account,
                                                               const std::string& key_id) {
    const auto keys = weak.lock();
    if (!keys) return Result<std::optional<AccountKeys::TradingKey>>(std::nullopt);
    return keys->binance_trading_key(account, key_id);
  };
  impl_->bot_engine->live(BotEngine::LiveSetup{
      VenueHttp{*impl_->venues, &impl_->clock}, impl_->io.get_executor(),
      [trading_key](std::int64_t account,
                    const std::string& key_id) -> Result<std::optional<VenueCredentials>> {
        auto key = trading_key(account, key_id);
        if (!key) return fail(key.error());
        if (!*key) return std::optional<VenueCredentials>{};
        return std::optional((*key)->credentials);
      },
      [store = impl_->store.get()](std::int64_t account) {
        RiskLimits limits;
        const auto kept = store->trade_guard(account);
        boost::system::error_code ec;
        const auto state = kept ? json::parse(*kept, ec) : json::value(nullptr);
        if (ec || !state.is_object()) return limits;
        const auto number = [&](const char* name) {
          const auto* v = state.as_object().if_contains(name);
          return v && v->is_number() ? v->to_number<double>() : 0.0;
        };
        limits.max_position_usd = number("maxPositionUsd");
        limits.daily_loss_limit_usd = number("dailyLossLimitUsd");
        limits.locked_until_ms = static_cast<std::int64_t>(
            std::max(number("lockedUntilMs"), number("tiltLockedUntilMs")));
        return limits;
      },
      [weak = std::weak_ptr(impl_->journal)](std::int64_t account, const json::object& row) {
        if (const auto journal = weak.lock()) (void)journal->upsert(account, json::serialize(row));
      }});
  auto validations = BotValidations::open(dir / "bots.sqlite3", impl_->io, *impl_->bot_store,
                                          *impl_->bot_engine, impl_->clock);
  if (!validations) return fail(validations.error());
  impl_->bot_validations = std::move(*validations);
  impl_->bot_ai = std::make_shared<BotAi>(impl_->options.ai, *impl_->venues, impl_->clock);
  impl_->bots =
      std::make_unique<BotRoutes>(*impl_->bot_store, *impl_->bot_engine, *impl_->bot_validations,
                                  impl_->clock, impl_->options.storage);
  impl_->bots->key_label(
      [trading_key](std::int64_t account, const std::string& key_id) -> std::optional<std::string> {
        auto key = trading_key(account, key_id);
        if (!key || !*key) return std::nullopt;
        return (*key)->label;
      });
  impl_->bot_results = std::make_unique<BotResults>(
      *impl_->bot_store, *impl_->store, impl_->clock, *impl_->venues,
      impl_->options.endpoints.origin(endpoint::binance_futures_rest) + "/fapi/v1/klines");
  // PAPER runs an earlier process left RUNNING go on; a run that cannot is STOPPED with why, so
  // no page shows a run that is not running. LIVE runs are not resumed.
  for (auto& [account, row] : impl_->bot_store->running_instances()) {
    const auto script = impl_->bot_store->script(account, row.script_id);
    const auto resumed = script ? impl_->bot_engine->resume(account, row, *script)
                                : Status(fail("its script was deleted"));
    if (resumed) continue;
    // A LIVE run may have left a position at the venue (with its stop): it stays in "ERROR"
    // until the trader stops it, which is its stop-all.
    row.state = row.mode == "LIVE" ? "ERROR" : "STOPPED";
    row.state_msg = "stopped: the service restarted and " + resumed.error();
    row.stopped_ms = impl_->clock.wall_ms();
    if (auto saved = impl_->bot_store->set_instance_state(account, row.id, row); !saved) {
      return fail(saved.error());
    }
    halt_told(account, row);
  }
  // Tests an earlier process left running end at their time, with their runs resumed above.
  impl_->bot_validations->watch_pending();
  if (impl_->options.scanner) {
    auto scanner =
        MarketScanner::make(impl_->io, impl_->clock, impl_->futures_feed, impl_->spot_feed,
                            impl_->venue_feeds, *impl_->options.scanner);
    if (!scanner) return fail(scanner.error());
    impl_->scanner = std::move(*scanner);
  }
  // The tracker reads the venue's one-minute candles through "/market/klines", so they are kept
  // in the candle store like every page's.
  auto situations = Situations::open(
      dir / "service.sqlite3", impl_->io, impl_->clock, impl_->options.admin_logins,
      [alive = impl_->alive](const std::string& symbol, std::int64_t end_ms, std::int64_t count,
                             std::function<void(Situations::Bars)> done) {
        std::lock_guard lock(alive->mutex);
        if (alive->impl == nullptr) return;
        ServerRequest req;
        req.method = "GET";
        req.path = "/market/klines";
        req.query = "symbol=" + net::percent_encode(symbol) +
                    "&interval=1m&limit=" + std::to_string(count) +
                    "&endTime=" + std::to_string(end_ms);
        alive->impl->klines(
            req, [done = std::move(done)](ServerResponse answer) { done(outcome_bars(answer)); });
      },
      impl_->options.storage);
  if (!situations) return fail(situations.error());
  impl_->situations = std::move(*situations);
  impl_->server = std::make_unique<net::LoopbackServer>(
      impl_->io, server_options,
      [impl = impl_.get()](ServerRequest req, Responder responder) {
        impl->handle(std::move(req), std::move(responder));
      },
      [impl = impl_.get()](const ServerRequest& req) { return impl->websocket(req); });
  auto started = impl_->server->start();
  if (started && impl_->scanner) impl_->scanner->start();
  return started;
}

void Service::stop() {
  impl_->password_work->stop();
  if (impl_->drawdown) impl_->drawdown->stop();
  if (impl_->scanner) impl_->scanner->stop();
  if (impl_->recording) impl_->recording->stop();
  if (impl_->situations) impl_->situations->stop();
  if (impl_->telegram) impl_->telegram->stop();
  if (impl_->futures_feed) impl_->futures_feed->stop();
  if (impl_->spot_feed) impl_->spot_feed->stop();
  for (const auto& feed : impl_->venue_feeds) feed->stop();
  if (impl_->server) impl_->server->stop();
}

std::uint16_t Service::port() const { return impl_->server ? impl_->server->port() : 0; }

std::string Service::origin() const { return impl_->server ? impl_->server->origin() : ""; }

}  // namespace ht::service
