/*
 * Answers the GET requests on what an account's bot runs came to: statistics over the runs, a
 * theoretical account grown from a start budget, and the chart of one trade. handle() relies on
 * owns() having accepted the path, because chart() cuts the path apart by fixed lengths. The two
 * summaries are sent before handle() returns; a chart is sent at once when the store fills its
 * window, and otherwise from the HTTP callback. All three read trades through kept_trades(), so an
 * unreadable record is missing from each of them alike.
 */
#include "service/bots/bot_results.h"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "net/clock.h"
#include "net/url_parts.h"
#include "service/bots/bot_candles.h"
#include "service/bots/bot_stats.h"
#include "service/bots/bot_store.h"
#include "service/bots/bot_theoretical.h"
#include "service/bots/bot_trade_chart.h"
#include "service/bots/bot_trade_record.h"
#include "service/http/json_reply.h"
#include "service/storage/store.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

constexpr std::string_view kInstances = "/bot-instances/";
constexpr std::string_view kStats = "/bot-instances/stats";
constexpr std::string_view kTheoretical = "/bot-instances/theoretical-pnl";
// A budget beyond any account's is a typing slip, and its sums would lose their cents.
constexpr double kMaxBudget = 1e12;

// The text of one member of a query ("a=1&b=2"); nothing when absent.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
  // Each pass cuts one pair off the front, so the first match wins: "limit=5&limit=9" gives "5". A
  // piece without '=' is passed over. The value is a view into the query and is not
  // percent-decoded.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == key) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

// A number member of a query: `fallback` when absent, nothing when it is not a finite number.
std::optional<double> query_number(std::string_view query, std::string_view key, double fallback) {
  const auto text = query_value(query, key);
  if (!text) return fallback;
  double value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // from_chars stops at the first odd character and also reads "inf" and "nan", hence the checks
  // on the end and on finiteness: "50x" is refused. An empty value ("limit=") is refused too and
  // does not take the fallback.
  if (ec != std::errc{} || end != text->data() + text->size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A run's kept trades, oldest first; unreadable records are left out.
std::vector<PaperTrade> kept_trades(BotStore& bots, std::int64_t account, const std::string& id) {
  std::vector<PaperTrade> out;
  for (const auto& record : bots.trades(account, id)) {
    if (auto t = trade_from_record(record)) out.push_back(std::move(*t));
  }
  return out;
}

}  // namespace

bool BotResults::owns(std::string_view path) {
  if (path == kStats || path == kTheoretical) return true;
  return path.starts_with(kInstances) && path.ends_with("/chart") &&
         path.find("/trades/") != std::string_view::npos;
}

void BotResults::handle(const ServerRequest& req, std::string_view path, std::int64_t account,
                        std::function<void(ServerResponse)> send) {
  if (req.method != "GET") return send(error_reply(405, "method not allowed"));
  if (path != kStats && path != kTheoretical) return chart(path, account, std::move(send));
  send(summary(req, path, account));
}

ServerResponse BotResults::summary(const ServerRequest& req, std::string_view path,
                                   std::int64_t account) {
  if (path == kStats) {
    const auto limit = query_number(req.query, "limit", 50);
    // The number arrives as a double, so the floor test turns away 2.5, and the range is settled
    // before the cast to an unsigned size below.
    if (!limit || *limit < 1 || *limit > 500 || *limit != std::floor(*limit)) {
      return error_reply(400, "limit must be 1 to 500");
    }
    std::vector<RunTrades> runs;
    for (auto& run : bots_.instances(account)) {
      const auto script = bots_.script(account, run.script_id);
      // The trades are read before the run is moved into the list, since the call needs run.id. A
      // run whose script is gone stays in the figures under an empty name.
      auto trades = kept_trades(bots_, account, run.id);
      runs.push_back({std::move(run), script ? script->name : std::string{}, std::move(trades)});
    }
    return json_reply(200, bot_stats(runs, clock_.wall_ms(), static_cast<std::size_t>(*limit)));
  }
  if (path == kTheoretical) {
    const auto budget = query_number(req.query, "startBudget", 1000);
    if (!budget || *budget <= 0 || *budget > kMaxBudget) {
      return error_reply(400, "startBudget must be a number above 0 and at most 1e12");
    }
    const auto risk = query_number(req.query, "riskPct", 2);
    if (!risk || *risk <= 0 || *risk > 100) {
      return error_reply(400, "riskPct must be a number above 0 and at most 100");
    }
    std::vector<RunTrade> trades;
    for (const auto& run : bots_.instances(account)) {
      for (auto& t : kept_trades(bots_, account, run.id)) {
        trades.push_back({run.id, run.symbol, std::move(t)});
      }
    }
    // One-minute candles, 60'000 ms each, taken from the store; unlike chart(), this route does
    // not ask the venue for bars.
    const MinuteBars bars = [this](const std::string& symbol, std::int64_t from, std::int64_t to) {
      return kept_candles(store_, symbol, "1m", 60'000, from, to);
    };
    return json_reply(200, theoretical_account(trades, *budget, *risk, bars));
  }

  return error_reply(404, "not found");
}

// "/bot-instances/{id}/trades/{tradeId}/chart"
void BotResults::chart(std::string_view path, std::int64_t account,
                       std::function<void(ServerResponse)> send) {
  // "/bot-instances/ab/trades/7/chart" becomes "ab/trades/7", then id "ab" and trade "7". The
  // check on the cut is still needed after owns(): "/bot-instances/ab/trades/chart" passes there,
  // but loses its last slash with the suffix.
  auto rest = path.substr(kInstances.size());
  rest.remove_suffix(std::string_view("/chart").size());
  const auto cut = rest.find("/trades/");
  if (cut == std::string_view::npos) return send(error_reply(404, "not found"));
  const std::string id(rest.substr(0, cut));
  const auto trade_id = rest.substr(cut + std::string_view("/trades/").size());
  const auto run = bots_.instance(account, id);
  if (!run) return send(error_reply(404, "instance not found"));
  std::optional<PaperTrade> trade;
  for (auto& t : kept_trades(bots_, account, id)) {
    // Ids are compared as text, so "07" does not find trade 7 and no number has to be parsed.
    if (std::to_string(t.id) == trade_id) trade = std::move(t);
  }
  if (!trade) return send(error_reply(404, "trade not found"));
  const auto now = clock_.wall_ms();
  const auto window = chart_window(*trade, now);
  const auto& symbol = run->symbol;
  // Symbol and window are captured by copy, because the callback calls this again after chart()
  // has returned and `run` is gone.
  const auto read = [this, symbol, window] {
    return kept_candles(store_, symbol, window.interval.name, window.interval.ms, window.from_ms,
                        window.to_ms);
  };
  auto bars = read();
  // One missing bar is enough to ask the venue for the whole window.
  if (static_cast<std::int64_t>(bars.size()) >= window.slots()) {
    return send(json_reply(200, trade_chart(*trade, window, bars)));
  }
  net::HttpRequest request;
  // to_ms itself lies outside the window, so the request ends one millisecond earlier; otherwise a
  // bar opening exactly there would be asked for as well.
  request.url = klines_url_ + "?symbol=" + net::percent_encode(symbol) +
                "&interval=" + std::string(window.interval.name) +
                "&startTime=" + std::to_string(window.from_ms) +
                "&endTime=" + std::to_string(window.to_ms - 1) +
                "&limit=" + std::to_string(window.slots());
  request.timeout = std::chrono::seconds(10);
  http_.request(
      std::move(request), [this, symbol, window, now, read, trade = std::move(*trade),
                           send = std::move(send)](net::NetResult<net::HttpResponse> answer) {
        // The venue's closed bars of the window join the kept ones; any failure leaves the kept
        // ones.
        if (answer && answer->status == 200) {
          boost::system::error_code ec;
          const auto rows = json::parse(answer->body, ec);
          std::vector<std::pair<std::int64_t, std::string>> kept;
          if (!ec && rows.is_array()) {
            for (const auto& row : rows.as_array()) {
              const auto* r = row.if_array();
              // Fields 0 and 6 of a row are its open and close times, so a shorter row cannot be
              // used.
              if (!r || r->size() < 7) continue;
              const auto open = (*r)[0].to_number<std::int64_t>(ec);
              const auto close = ec ? 0 : (*r)[6].to_number<std::int64_t>(ec);
              // `now` is the time of the request, not of the answer. A bar that had not closed by
              // then is dropped, since its figures could still change after being stored.
              if (ec || open < window.from_ms || open >= window.to_ms || close >= now) continue;
              kept.emplace_back(open, json::serialize(row));
            }
          }
          (void)store_.save_klines({"binance", symbol, std::string(window.interval.name)}, kept);
        }
        // The bars are read from the store again, so old and fetched ones come back as one series.
        // This line is reached after a failed request or save too, and the caller still gets a
        // chart.
        send(json_reply(200, trade_chart(trade, window, read())));
      });
}

}  // namespace ht::service
