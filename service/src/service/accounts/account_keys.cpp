#include "service/accounts/account_keys.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <cctype>
#include <charconv>
#include <ctime>
#include <optional>

#include "net/clock.h"
#include "net/digest.h"
#include "service/http/json_reply.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

constexpr const char* kAccountKeysSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  exchange TEXT NOT NULL,
  label TEXT NOT NULL,
  testnet INTEGER NOT NULL,
  key_hint TEXT NOT NULL,
  sealed TEXT NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS keys_by_account ON keys (account_id, exchange);
)sql";

// The labels under which a live key is the account's own key for its exchange.
constexpr const char* kAccountLabels = "('account', 'terminal', 'site')";
constexpr std::string_view kAccountLabel = "account";
constexpr std::string_view kExchanges[] = {"BINANCE", "BYBIT", "OKX", "BITGET"};
// Enough for every bot an account runs; a cap so that one account cannot grow the file at will.
constexpr std::int64_t kMaxKeysPerAccount = 50;
constexpr std::size_t kMaxLabel = 64;
constexpr std::size_t kMaxKeyText = 256;
constexpr auto kVenueTimeout = std::chrono::seconds(10);

// Venue keys are printable ASCII without spaces; anything else is a paste gone wrong, and would
// otherwise reach a request header.
bool key_text(std::string_view text) {
  return !text.empty() && text.size() <= kMaxKeyText &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// The first and last four characters with bullets between, as the terminal masks its own keys;
// a key too short to show any of it shows as bullets only.
std::string key_hint(std::string_view key) {
  const std::string_view bullet = "\xE2\x80\xA2";
  std::string hint;
  if (key.size() <= 8) {
    for (int i = 0; i < 8; ++i) hint += bullet;
    return hint;
  }
  hint = key.substr(0, 4);
  for (int i = 0; i < 12; ++i) hint += bullet;
  hint += key.substr(key.size() - 4);
  return hint;
}

std::string iso_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  std::array<char, 32> text{};
  const auto n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:03}Z", std::string_view(text.data(), n), ms % 1000);
}

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

bool known_exchange(std::string_view exchange) {
  return std::find(std::begin(kExchanges), std::end(kExchanges), exchange) != std::end(kExchanges);
}

std::optional<std::int64_t> row_id(std::string_view text) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc{} || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

// The venue's own words from a refusal: Binance's {"code", "msg"}.
std::string venue_words(std::string_view body) {
  boost::system::error_code ec;
  const auto parsed = json::parse(body, ec);
  const auto* object = !ec ? parsed.if_object() : nullptr;
  const auto* msg = object ? object->if_contains("msg") : nullptr;
  return msg && msg->is_string() ? std::string(msg->as_string())
                                 : std::string("the venue refused the key");
}

std::optional<double> usdt_balance(const json::value& rows) {
  const auto* list = rows.if_array();
  if (list == nullptr) return std::nullopt;
  for (const auto& row : *list) {
    const auto* object = row.if_object();
    const auto* asset = object ? object->if_contains("asset") : nullptr;
    if (!asset || !asset->is_string() || asset->as_string() != "USDT") continue;
    const auto* balance = object->if_contains("balance");
    if (!balance || !balance->is_string()) return std::nullopt;
    const std::string_view text = balance->as_string();
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

struct AccountKeys::Secret {
  std::string api_key;
  std::string api_secret;
  std::string passphrase;
};

struct AccountKeys::Check {
  std::string exchange;
  bool testnet = false;
  Secret secret;
};

namespace {

// A key request's body: {exchange, apiKey, apiSecret, passphrase?, testnet?, label?}.
struct KeyBody {
  AccountKeys::Check check;
  std::string label;
};

Result<KeyBody> read_key_body(std::string_view text) {
  boost::system::error_code ec;
  const auto parsed = json::parse(text, ec);
  if (ec || !parsed.is_object()) return fail("body must be a JSON object");
  const auto& body = parsed.as_object();
  const auto text_of = [&body](std::string_view name) -> std::optional<std::string> {
    const auto* v = body.if_contains(name);
    if (!v || v->is_null()) return std::string();
    if (!v->is_string()) return std::nullopt;
    return std::string(v->as_string());
  };
  KeyBody out;
  const auto exchange = text_of("exchange");
  if (!exchange) return fail("exchange must be text");
  out.check.exchange = exchange->empty() ? "BINANCE" : upper(*exchange);
  if (!known_exchange(out.check.exchange)) {
    return fail("exchange must be one of BINANCE, BYBIT, OKX, BITGET");
  }
  const auto api_key = text_of("apiKey");
  if (!api_key || !key_text(*api_key)) {
    return fail("apiKey must be 1 to 256 printable characters without spaces");
  }
  const auto api_secret = text_of("apiSecret");
  if (!api_secret || !key_text(*api_secret)) {
    return fail("apiSecret must be 1 to 256 printable characters without spaces");
  }
  const auto passphrase = text_of("passphrase");
  if (!passphrase || (!passphrase->empty() && !key_text(*passphrase))) {
    return fail("passphrase must be at most 256 printable characters without spaces");
  }
  out.check.secret = {*api_key, *api_secret, *passphrase};
  if (const auto* testnet = body.if_contains("testnet"); testnet && !testnet->is_null()) {
    if (!testnet->is_bool()) return fail("testnet must be true or false");
    out.check.testnet = testnet->as_bool();
  }
  const auto label = text_of("label");
  if (!label) return fail("label must be text");
  // The parser has already refused text that is not UTF-8; control characters are refused here.
  if (label->size() > kMaxLabel || std::any_of(label->begin(), label->end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      })) {
    return fail("label must be at most 64 characters");
  }
  out.label = *label;
  return out;
}

std::string sealed_text(const AccountKeys::Secret& secret) {
  return json::serialize(json::object{{"apiKey", secret.api_key},
                                      {"apiSecret", secret.api_secret},
                                      {"passphrase", secret.passphrase}});
}

Result<AccountKeys::Secret> secret_of(const std::string& plain) {
  boost::system::error_code ec;
  const auto parsed = json::parse(plain, ec);
  const auto* object = !ec ? parsed.if_object() : nullptr;
  if (object == nullptr) return fail("a stored key is damaged");
  AccountKeys::Secret secret;
  for (auto [name, slot] :
       {std::pair{"apiKey", &secret.api_key}, std::pair{"apiSecret", &secret.api_secret},
        std::pair{"passphrase", &secret.passphrase}}) {
    const auto* v = object->if_contains(name);
    if (!v || !v->is_string()) return fail("a stored key is damaged");
    *slot = std::string(v->as_string());
  }
  return secret;
}

}  // namespace

AccountKeys::AccountKeys(sqlite3* db, KeySeal seal, net::HttpClient venues,
                         const EndpointTable& endpoints, Clock& clock)
    : db_(db), seal_(seal), venues_(std::move(venues)), endpoints_(endpoints), clock_(clock) {}

AccountKeys::~AccountKeys() { sqlite3_close(db_); }

Result<std::shared_ptr<AccountKeys>> AccountKeys::open(const std::filesystem::path& file,
                                                       KeySeal seal, net::HttpClient venues,
                                                       const EndpointTable& endpoints,
                                                       Clock& clock) {
  auto db = open_database(file, kAccountKeysSchema);
  if (!db) return fail(db.error());
  return std::shared_ptr<AccountKeys>(
      new AccountKeys(*db, seal, std::move(venues), endpoints, clock));
}

bool AccountKeys::owns(std::string_view path) {
  return path == "/bot-keys" || path.starts_with("/bot-keys/") || path == "/account-key" ||
         path.starts_with("/account-key/");
}

void AccountKeys::handle(const ServerRequest& req, std::string_view path, std::int64_t account,
                         Send send) {
  const std::string_view method = req.method;
  if (path == "/bot-keys") {
    if (method == "GET") return send(list(account));
    if (method == "POST") return add(req, account, std::move(send));
    return send(error_reply(405, "method not allowed"));
  }
  if (path == "/account-key") {
    if (method == "PUT") return put_account_key(req, account, std::move(send));
    return send(error_reply(405, "method not allowed"));
  }
  if (path.starts_with("/account-key/")) {
    if (method != "DELETE") return send(error_reply(405, "method not allowed"));
    return send(remove_account_key(account, upper(path.substr(13))));
  }
  auto rest = path.substr(10);  // after "/bot-keys/"
  if (rest.ends_with("/test")) {
    if (method != "POST") return send(error_reply(405, "method not allowed"));
    return test(account, rest.substr(0, rest.size() - 5), std::move(send));
  }
  if (method != "DELETE") return send(error_reply(405, "method not allowed"));
  send(remove(account, rest));
}

ServerResponse AccountKeys::list(std::int64_t account) {
  const std::lock_guard lock(mutex_);
  Statement q(db_,
              "SELECT id, exchange, label, testnet, key_hint, created_ms FROM keys "
              "WHERE account_id = ? ORDER BY id");
  if (!q.ok()) return error_reply(500, db_error(db_, "cannot read the keys"));
  q.bind(1, account);
  json::array keys;
  while (q.step() == SQLITE_ROW) {
    keys.push_back(json::object{{"id", std::to_string(q.integer(0))},
                                {"exchange", q.text(1)},
                                {"label", q.text(2)},
                                {"testnet", q.integer(3) != 0},
                                {"createdAt", iso_time(q.integer(5))},
                                {"keyHint", q.text(4)}});
  }
  return json_reply(200, keys);
}

void AccountKeys::add(const ServerRequest& req, std::int64_t account, Send send) {
  auto body = read_key_body(req.body);
  if (!body) return send(error_reply(400, body.error()));
  if (body->label.empty()) return send(error_reply(400, "label must be 1 to 64 characters"));
  {
    const std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT COUNT(*) FROM keys WHERE account_id = ?");
    q.bind(1, account);
    if (!q.ok() || q.step() != SQLITE_ROW) {
      return send(error_reply(500, db_error(db_, "cannot read the keys")));
    }
    if (q.integer(0) >= kMaxKeysPerAccount) {
      return send(error_reply(409, "this account keeps 50 keys at most: delete one first"));
    }
  }
  auto self = shared_from_this();
  auto what = body->check;
  check(what, [self, account, body = std::move(*body), send = std::move(send)](
                  Result<double> balance, int status) {
    if (!balance) return send(error_reply(status, balance.error()));
    const std::lock_guard lock(self->mutex_);
    Statement q(self->db_,
                "INSERT INTO keys (account_id, exchange, label, testnet, key_hint, sealed, "
                "created_ms) VALUES (?, ?, ?, ?, ?, ?, ?)");
    q.bind(1, account);
    q.bind(2, body.check.exchange);
    q.bind(3, body.label);
    q.bind(4, std::int64_t{body.check.testnet ? 1 : 0});
    q.bind(5, key_hint(body.check.secret.api_key));
    q.bind(6, self->seal_.seal(sealed_text(body.check.secret)));
    q.bind(7, self->clock_.wall_ms());
    if (!q.ok() || q.step() != SQLITE_DONE) {
      return send(error_reply(500, db_error(self->db_, "cannot keep the key")));
    }
    send(json_reply(200,
                    json::object{{"id", std::to_string(sqlite3_last_insert_rowid(self->db_))}}));
  });
}

void AccountKeys::put_account_key(const ServerRequest& req, std::int64_t account, Send send) {
  auto body = read_key_body(req.body);
  if (!body) return send(error_reply(400, body.error()));
  // The account key trades the live account: a test-network key has its own slot.
  if (body->check.testnet) {
    return send(error_reply(400, "the account key is a live key: a testnet key has its own slot"));
  }
  auto self = shared_from_this();
  auto what = body->check;
  check(what, [self, account, body = std::move(*body), send = std::move(send)](
                  Result<double> balance, int status) {
    if (!balance) return send(error_reply(status, balance.error()));
    // The previous key goes only now that the new one has passed, and in one step with it.
    const std::lock_guard lock(self->mutex_);
    sqlite3* db = self->db_;
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      return send(error_reply(500, db_error(db, "cannot keep the key")));
    }
    Statement old(db, (std::string("DELETE FROM keys WHERE account_id = ? AND exchange = ? AND "
                                   "testnet = 0 AND label IN ") +
                       kAccountLabels)
                          .c_str());
    old.bind(1, account);
    old.bind(2, body.check.exchange);
    Statement add(db,
                  "INSERT INTO keys (account_id, exchange, label, testnet, key_hint, sealed, "
                  "created_ms) VALUES (?, ?, ?, 0, ?, ?, ?)");
    add.bind(1, account);
    add.bind(2, body.check.exchange);
    add.bind(3, kAccountLabel);
    add.bind(4, key_hint(body.check.secret.api_key));
    add.bind(5, self->seal_.seal(sealed_text(body.check.secret)));
    add.bind(6, self->clock_.wall_ms());
    if (!old.ok() || old.step() != SQLITE_DONE || !add.ok() || add.step() != SQLITE_DONE) {
      auto message = db_error(db, "cannot keep the key");
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return send(error_reply(500, message));
    }
    const auto id = sqlite3_last_insert_rowid(db);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      auto message = db_error(db, "cannot keep the key");
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return send(error_reply(500, message));
    }
    send(json_reply(200, json::object{{"id", std::to_string(id)}, {"balanceUsd", *balance}}));
  });
}

void AccountKeys::test(std::int64_t account, std::string_view id_text, Send send) {
  const auto id = row_id(id_text);
  if (!id) return send(error_reply(404, "key not found"));
  Check what;
  {
    const std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT exchange, testnet, sealed FROM keys WHERE id = ? AND account_id = ?");
    q.bind(1, *id);
    q.bind(2, account);
    if (!q.ok()) return send(error_reply(500, db_error(db_, "cannot read the keys")));
    if (q.step() != SQLITE_ROW) return send(error_reply(404, "key not found"));
    what.exchange = q.text(0);
    what.testnet = q.integer(1) != 0;
    auto plain = seal_.unseal(q.text(2));
    if (!plain) return send(error_reply(500, plain.error()));
    auto secret = secret_of(*plain);
    if (!secret) return send(error_reply(500, secret.error()));
    what.secret = std::move(*secret);
  }
  check(what, [send = std::move(send)](Result<double> balance, int status) {
    if (!balance) return send(error_reply(status, balance.error()));
    send(json_reply(200, json::object{{"ok", true}, {"balanceUsd", *balance}}));
  });
}

Result<std::optional<AccountKeys::Secret>> AccountKeys::binance_secret(std::int64_t account) {
  const std::lock_guard lock(mutex_);
  Statement q(db_, (std::string("SELECT sealed FROM keys WHERE account_id = ? AND exchange = "
                                "'BINANCE' AND testnet = 0 AND label IN ") +
                    kAccountLabels + " ORDER BY id DESC LIMIT 1")
                       .c_str());
  q.bind(1, account);
  if (!q.ok()) return fail(db_error(db_, "cannot read the keys"));
  if (q.step() != SQLITE_ROW) return std::optional<Secret>{};
  auto plain = seal_.unseal(q.text(0));
  if (!plain) return fail(plain.error());
  auto secret = secret_of(*plain);
  if (!secret) return fail(secret.error());
  return std::optional(std::move(*secret));
}

Result<std::optional<VenueCredentials>> AccountKeys::binance_account_key(std::int64_t account) {
  auto secret = binance_secret(account);
  if (!secret) return fail(secret.error());
  if (!*secret) return std::optional<VenueCredentials>{};
  VenueCredentials credentials;
  credentials.api_key = std::move((*secret)->api_key);
  credentials.api_secret = std::move((*secret)->api_secret);
  credentials.rest_base = endpoints_.origin(endpoint::binance_futures_rest);
  return std::optional(std::move(credentials));
}

Result<std::optional<AccountKeys::TradingKey>> AccountKeys::binance_trading_key(
    std::int64_t account, std::string_view id_text) {
  const auto id = row_id(id_text);
  if (!id) return std::optional<TradingKey>{};
  const std::lock_guard lock(mutex_);
  Statement q(db_,
              "SELECT label, sealed FROM keys WHERE id = ? AND account_id = ? AND exchange = "
              "'BINANCE' AND testnet = 0");
  q.bind(1, *id);
  q.bind(2, account);
  if (!q.ok()) return fail(db_error(db_, "cannot read the keys"));
  if (q.step() != SQLITE_ROW) return std::optional<TradingKey>{};
  TradingKey key;
  key.label = q.text(0);
  auto plain = seal_.unseal(q.text(1));
  if (!plain) return fail(plain.error());
  auto secret = secret_of(*plain);
  if (!secret) return fail(secret.error());
  key.credentials.api_key = std::move(secret->api_key);
  key.credentials.api_secret = std::move(secret->api_secret);
  key.credentials.rest_base = endpoints_.origin(endpoint::binance_futures_rest);
  return std::optional(std::move(key));
}

ServerResponse AccountKeys::remove(std::int64_t account, std::string_view id_text) {
  const auto id = row_id(id_text);
  if (!id) return error_reply(404, "key not found");
  const std::lock_guard lock(mutex_);
  Statement q(db_, "DELETE FROM keys WHERE id = ? AND account_id = ?");
  q.bind(1, *id);
  q.bind(2, account);
  if (!q.ok() || q.step() != SQLITE_DONE) {
    return error_reply(500, db_error(db_, "cannot delete the key"));
  }
  if (sqlite3_changes(db_) == 0) return error_reply(404, "key not found");
  return json_reply(200, json::object{{"ok", true}});
}

ServerResponse AccountKeys::remove_account_key(std::int64_t account, std::string_view exchange) {
  if (!known_exchange(exchange)) {
    return error_reply(400, "exchange must be one of BINANCE, BYBIT, OKX, BITGET");
  }
  const std::lock_guard lock(mutex_);
  Statement q(db_, (std::string("DELETE FROM keys WHERE account_id = ? AND exchange = ? AND "
                                "testnet = 0 AND label IN ") +
                    kAccountLabels)
                       .c_str());
  q.bind(1, account);
  q.bind(2, exchange);
  if (!q.ok() || q.step() != SQLITE_DONE) {
    return error_reply(500, db_error(db_, "cannot delete the key"));
  }
  return json_reply(200, json::object{{"ok", true}});
}

void AccountKeys::check(const Check& what, std::function<void(Result<double>, int)> done) {
  if (what.exchange != "BINANCE") {
    return done(fail("The service cannot check " + what.exchange + " keys yet"), 501);
  }
  auto self = shared_from_this();
  auto balance = [self, secret = what.secret, testnet = what.testnet, done]() {
    const auto& origin = self->endpoints_.origin(testnet ? endpoint::binance_futures_testnet_rest
                                                         : endpoint::binance_futures_rest);
    self->signed_get(origin, "/fapi/v2/balance", secret,
                     [done](Result<json::value> rows, int status) {
                       if (!rows) return done(fail(rows.error()), status);
                       const auto usdt = usdt_balance(*rows);
                       if (!usdt) return done(fail("the venue's balance has no USDT row"), 502);
                       done(*usdt, 200);
                     });
  };
  // The test network has no withdrawals and no restrictions route: its keys prove themselves by
  // the balance alone.
  if (what.testnet) return balance();
  signed_get(endpoints_.origin(endpoint::binance_spot_rest), "/sapi/v1/account/apiRestrictions",
             what.secret,
             [done, balance = std::move(balance)](Result<json::value> restrictions, int status) {
               if (!restrictions) return done(fail(restrictions.error()), status);
               const auto* object = restrictions->if_object();
               const auto* withdrawals =
                   object ? object->if_contains("enableWithdrawals") : nullptr;
               if (!withdrawals || !withdrawals->is_bool()) {
                 return done(fail("the venue did not say whether this key may withdraw"), 502);
               }
               if (withdrawals->as_bool()) {
                 return done(fail("This key may withdraw funds: create a key without the "
                                  "withdrawal permission"),
                             422);
               }
               balance();
             });
}

void AccountKeys::binance_account_get(std::int64_t account, const std::string& path,
                                      const std::string& params,
                                      std::function<void(Result<json::value>, int)> done) {
  auto secret = binance_secret(account);
  if (!secret) return done(fail(secret.error()), 500);
  if (!*secret) return done(fail("no Binance key on the server"), 409);
  signed_get(endpoints_.origin(endpoint::binance_futures_rest), path, **secret, std::move(done),
             params);
}

void AccountKeys::signed_get(const std::string& origin, const std::string& path,
                             const Secret& secret,
                             std::function<void(Result<json::value>, int)> done,
                             const std::string& params) {
  const auto query = (params.empty() ? std::string() : params + "&") +
                     "recvWindow=5000&timestamp=" + std::to_string(clock_.wall_ms());
  net::HttpRequest request;
  request.url = origin + path + "?" + query +
                "&signature=" + net::hex_lower(net::hmac_sha256(secret.api_secret, query));
  request.headers = {{"X-MBX-APIKEY", secret.api_key}};
  request.timeout = kVenueTimeout;
  venues_.request(
      std::move(request), [done = std::move(done)](net::NetResult<net::HttpResponse> answer) {
        if (!answer || answer->status >= 500 || answer->status == 429 || answer->status == 418) {
          return done(fail("the venue is unreachable"), 502);
        }
        if (answer->status != 200) return done(fail(venue_words(answer->body)), 400);
        boost::system::error_code ec;
        auto body = json::parse(answer->body, ec);
        if (ec) return done(fail("the venue's answer is not JSON"), 502);
        done(std::move(body), 200);
      });
}

}  // namespace ht::service
