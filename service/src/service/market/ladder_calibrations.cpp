/*
 * Checks a posted preset, stores it in SQLite as JSON text under its account and symbol, and gives
 * it back on request. The body is rebuilt member by member before it is stored, so a row holds
 * known names with numbers in range and nothing else the sender added. Reading parses the text
 * again and joins it with the values kept outside it. The database is opened once, and the caller
 * asks whether a path belongs here before handing over the request with its account number.
 */
#include "service/market/ladder_calibrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <optional>
#include <string>

#include "net/clock.h"
#include "net/url_parts.h"
#include "service/http/iso_time.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

constexpr std::string_view kCalibrationPrefix = "/ladder-calibration/";
// A preset is six numbers and four more: anything much larger is not one.
constexpr std::size_t kMaxCalibrationBody = 4096;
// The ladder groups rows by 1 to 20,000 ticks.
constexpr double kMinMultiplier = 1;
constexpr double kMaxMultiplier = 20'000;
// Each name is at once the member read from params, the member stored and part of the refusal
// text, so an entry added here becomes required in every posted preset.
constexpr const char* kDollarParams[] = {"wallUsd", "elevatedUsd", "qtyScaleUsd", "flyThresholdUsd",
                                         "whaleUsd"};

// The primary key is also the conflict target of the upsert in handle, which SQLite would refuse
// to prepare without it.
constexpr const char* kCalibrationsSchema = R"sql(
CREATE TABLE IF NOT EXISTS ladder_calibrations (
  account_id INTEGER NOT NULL,
  symbol TEXT NOT NULL,
  preset TEXT NOT NULL,
  warmed_ms INTEGER NOT NULL,
  PRIMARY KEY (account_id, symbol)
);
)sql";

// A missing member, a number sent as a string and an infinite value all give nullopt, while an
// integer such as 5 becomes 5.0.
std::optional<double> finite_number(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->to_number<double>();
  return std::isfinite(d) ? std::optional(d) : std::nullopt;
}

// The preset to keep from a posted body, without the symbol and the time; the refusal otherwise.
struct Checked {
  json::object preset;
  // Empty when the preset passed; handle decides by this member and not by the preset.
  std::string problem;
};

// Stops at the first rule broken, so a refusal names one problem. Both range ends are allowed: a
// multiplier of 1 or 20000 passes, 0.5 does not.
Checked check_preset(std::string_view body) {
  boost::system::error_code ec;
  const auto parsed = json::parse(body, ec);
  if (ec || !parsed.is_object()) return {{}, "body must be a JSON object"};
  const auto& in = parsed.as_object();
  const auto* params_value = in.if_contains("params");
  if (!params_value || !params_value->is_object()) return {{}, "params must be an object"};
  const auto& params = params_value->as_object();
  json::object kept;
  const auto multiplier = finite_number(params, "multiplier");
  if (!multiplier || *multiplier < kMinMultiplier || *multiplier > kMaxMultiplier) {
    return {{}, "params.multiplier must be a number from 1 to 20000"};
  }
  kept["multiplier"] = *multiplier;
  for (const auto* name : kDollarParams) {
    const auto value = finite_number(params, name);
    if (!value || *value < 0) return {{}, "params." + std::string(name) + " must be a number ≥ 0"};
    kept[name] = *value;
  }
  const auto confidence = finite_number(in, "confidence");
  if (!confidence || *confidence < 0 || *confidence > 1) {
    return {{}, "confidence must be a number from 0 to 1"};
  }
  json::object preset{{"params", std::move(kept)}, {"confidence", *confidence}};
  // These two are read from the top level of the body, beside params and not inside it.
  for (const auto* name : {"priceAtWarm", "tickAtWarm"}) {
    const auto value = finite_number(in, name);
    if (!value || *value < 0) return {{}, std::string(name) + " must be a number ≥ 0"};
    preset[name] = *value;
  }
  // The pages do not say whether a trader pressed the setup button or the ladder warmed by
  // itself; every preset they send is the ladder's own work.
  preset["source"] = "auto";
  return {std::move(preset), {}};
}

}  // namespace

Result<std::unique_ptr<LadderCalibrations>> LadderCalibrations::open(
    const std::filesystem::path& file, Clock& clock) {
  auto db = open_database(file, kCalibrationsSchema);
  if (!db) return fail(db.error());
  // From here the object owns the connection, and its destructor closes it.
  return std::unique_ptr<LadderCalibrations>(new LadderCalibrations(*db, clock));
}

LadderCalibrations::~LadderCalibrations() { sqlite3_close(db_); }

bool LadderCalibrations::owns(std::string_view path) {
  return path.starts_with(kCalibrationPrefix);
}

ServerResponse LadderCalibrations::handle(const ServerRequest& req, std::string_view path,
                                          std::int64_t account) {
  // Relies on owns having accepted the path: substr throws when the path is shorter than the
  // prefix.
  const auto symbol = net::form_decode(path.substr(kCalibrationPrefix.size()));
  if (!market_symbol(symbol)) return error_reply(400, kMarketSymbolRule);
  if (req.method == "GET") {
    Statement select(db_,
                     "SELECT preset, warmed_ms FROM ladder_calibrations WHERE account_id = ?1 AND "
                     "symbol = ?2");
    if (!select.ok()) return error_reply(500, db_error(db_, "cannot read the calibration"));
    select.bind(1, account);
    select.bind(2, symbol);
    if (select.step() != SQLITE_ROW) return json_reply(200, json::object{{"calibration", nullptr}});
    boost::system::error_code ec;
    auto stored = json::parse(select.text(0), ec);
    // Stored text that does not parse to an object is answered like a symbol without a preset, and
    // the next POST replaces the row.
    if (ec || !stored.is_object()) return json_reply(200, json::object{{"calibration", nullptr}});
    auto& preset = stored.as_object();
    // Neither value is in the stored text: the symbol is taken from the path and the time from its
    // own column.
    preset["symbol"] = symbol;
    preset["warmedAt"] = iso_time(select.integer(1));
    return json_reply(200, json::object{{"calibration", std::move(preset)}});
  }
  if (req.method == "POST") {
    // The size is tested before parsing, so an oversized body costs no parse.
    if (req.body.size() > kMaxCalibrationBody)
      return error_reply(413, "a calibration is at most 4 KiB");
    auto checked = check_preset(req.body);
    if (!checked.problem.empty()) return error_reply(400, checked.problem);
    // A repeated POST replaces the preset and its time in one statement, so a row never pairs a
    // new preset with an old time.
    Statement upsert(db_,
                     "INSERT INTO ladder_calibrations (account_id, symbol, preset, warmed_ms) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (account_id, symbol) DO UPDATE SET "
                     "preset = excluded.preset, warmed_ms = excluded.warmed_ms");
    if (!upsert.ok()) return error_reply(500, db_error(db_, "cannot store the calibration"));
    upsert.bind(1, account);
    upsert.bind(2, symbol);
    upsert.bind(3, json::serialize(checked.preset));
    upsert.bind(4, clock_.wall_ms());
    if (upsert.step() != SQLITE_DONE) {
      return error_reply(500, db_error(db_, "cannot store the calibration"));
    }
    return ServerResponse{204, "", {}, ""};
  }
  return error_reply(405, "method not allowed");
}

}  // namespace ht::service
