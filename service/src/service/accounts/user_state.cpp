#include "service/accounts/user_state.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <boost/json.hpp>
#include <charconv>
#include <string>

#include "net/clock.h"
#include "service/http/json_reply.h"
#include "service/http/streamed_list.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerResponse;

namespace {

constexpr const char* kUserStateSchema = R"sql(
CREATE TABLE IF NOT EXISTS user_state (
  account INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  removed INTEGER NOT NULL,
  at_ms INTEGER NOT NULL,
  device TEXT NOT NULL,
  PRIMARY KEY (account, key)
);
CREATE INDEX IF NOT EXISTS user_state_at ON user_state (account, at_ms);
)sql";

constexpr std::size_t kMaxDeviceId = 100;
constexpr std::size_t kMaxKey = 200;

bool synced_namespace(std::string_view key) {
  return key.size() <= kMaxKey && (key.starts_with("ht.") || key.starts_with("halvern-terminal-"));
}

bool plain_device(std::string_view id) { return !id.empty() && id.size() <= kMaxDeviceId; }

}  // namespace

Result<std::unique_ptr<UserState>> UserState::open(const std::filesystem::path& file, Clock& clock,
                                                   const StorageCaps& caps) {
  auto db = open_database(file, kUserStateSchema);
  if (!db) return fail(db.error());
  return std::unique_ptr<UserState>(new UserState(*db, clock, caps));
}

std::optional<ServerResponse> UserState::over_cap(std::int64_t account) {
  Statement usage(db_,
                  "SELECT COUNT(*), COALESCE(SUM(length(CAST(key AS BLOB)) + "
                  "length(CAST(value AS BLOB))), 0) FROM user_state WHERE account = ?1");
  if (!usage.ok()) return error_reply(500, db_error(db_, "read settings"));
  usage.bind(1, account);
  if (usage.step() != SQLITE_ROW) return error_reply(500, db_error(db_, "read settings"));
  const auto keys = static_cast<std::size_t>(usage.integer(0));
  const auto bytes = static_cast<std::size_t>(usage.integer(1));
  if (keys > caps_.user_state_keys) {
    return error_reply(
        413, fmt::format("the settings would hold {} keys, past the account's limit of {} keys",
                         keys, caps_.user_state_keys));
  }
  if (bytes > caps_.user_state_bytes) {
    return error_reply(
        413, fmt::format("the settings would take {} bytes, past the account's limit of {} bytes",
                         bytes, caps_.user_state_bytes));
  }
  return std::nullopt;
}

UserState::~UserState() { sqlite3_close(db_); }

ServerResponse UserState::pull(std::int64_t account, std::string_view device,
                               std::string_view since_text) {
  if (!plain_device(device)) return error_reply(400, "deviceId is required");
  std::int64_t since = 0;
  const bool all = since_text.empty();
  if (!all) {
    const auto [end, ec] =
        std::from_chars(since_text.data(), since_text.data() + since_text.size(), since);
    if (ec != std::errc{} || end != since_text.data() + since_text.size() || since < 0) {
      return error_reply(400, "since must be a time in milliseconds");
    }
  }
  // The answer's `now` is read before the rows: a change stored while they are read carries a
  // time from `now` on and comes again with the next pull. Changes at `since` itself are sent
  // (a change in the same millisecond as the last pull's `now` must not be lost); the pages
  // compare values, so a change seen twice does nothing. The rows are read in key order from
  // where the last batch ended, so a key changed while the answer goes out is sent at most once
  // in it.
  const auto now = clock_.wall_ms();
  auto batch = [this, account, all, since, device = std::string(device),
                last_key = std::string()]() mutable -> Result<std::vector<std::string>> {
    Statement rows(db_, all ? "SELECT key, value, removed FROM user_state WHERE account = ?1 "
                              "AND key > ?2 ORDER BY key"
                            : "SELECT key, value, removed FROM user_state WHERE account = ?1 "
                              "AND key > ?2 AND at_ms >= ?3 AND device <> ?4 ORDER BY key");
    if (!rows.ok()) return fail(db_error(db_, "read settings"));
    rows.bind(1, account);
    rows.bind(2, last_key);
    if (!all) {
      rows.bind(3, since);
      rows.bind(4, device);
    }
    std::vector<std::string> entries;
    std::size_t bytes = 0;
    int step = SQLITE_ROW;
    while (bytes < kListBatchBytes && (step = rows.step()) == SQLITE_ROW) {
      last_key = rows.text(0);
      json::value value = nullptr;
      if (rows.integer(2) == 0) value = json::string(rows.text(1));
      entries.push_back(json::serialize(json::object{{"key", last_key}, {"value", value}}));
      bytes += entries.back().size();
    }
    if (step != SQLITE_ROW && step != SQLITE_DONE) return fail(db_error(db_, "read settings"));
    return entries;
  };
  return streamed_list(fmt::format("{{\"now\":{},\"entries\":[", now), std::move(batch), "]}");
}

ServerResponse UserState::push(std::int64_t account, std::string_view body) {
  if (body.size() > kMaxBody) return error_reply(413, "body too large");
  boost::system::error_code ec;
  const auto doc = json::parse(body, ec);
  if (ec || !doc.is_object()) return error_reply(400, "body must be a JSON object");
  const auto& in = doc.as_object();
  const auto* device = in.if_contains("deviceId");
  if (!device || !device->is_string() || !plain_device(device->as_string())) {
    return error_reply(400, "deviceId is required");
  }
  const auto* entries = in.if_contains("entries");
  if (!entries || !entries->is_array()) return error_reply(400, "entries must be a list");
  // Every entry is checked before anything is written: a batch is stored whole or not at all.
  for (const auto& e : entries->as_array()) {
    const auto* key = e.is_object() ? e.as_object().if_contains("key") : nullptr;
    const auto* value = e.is_object() ? e.as_object().if_contains("value") : nullptr;
    if (!key || !key->is_string() || !value || !(value->is_string() || value->is_null())) {
      return error_reply(400, "each entry needs a key and a text value or null");
    }
    if (!synced_namespace(key->as_string())) {
      return error_reply(400,
                         "key outside the terminal's settings: " +
                             std::string(std::string_view(key->as_string()).substr(0, kMaxKey)));
    }
  }
  const auto now = clock_.wall_ms();
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return error_reply(500, db_error(db_, "store settings"));
  }
  Statement put(db_,
                "INSERT INTO user_state (account, key, value, removed, at_ms, device) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (account, key) DO UPDATE SET "
                "value = excluded.value, removed = excluded.removed, at_ms = excluded.at_ms, "
                "device = excluded.device");
  bool ok = put.ok();
  for (const auto& e : entries->as_array()) {
    if (!ok) break;
    const auto& o = e.as_object();
    const auto& value = o.at("value");
    put.bind(1, account);
    put.bind(2, std::string_view(o.at("key").as_string()));
    put.bind(3, value.is_string() ? std::string_view(value.as_string()) : std::string_view());
    put.bind(4, std::int64_t{value.is_null() ? 1 : 0});
    put.bind(5, now);
    put.bind(6, std::string_view(device->as_string()));
    ok = put.step() == SQLITE_DONE;
    put.reset();
  }
  if (!ok) {
    auto error = db_error(db_, "store settings");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error_reply(500, error);
  }
  // The batch is measured written, inside its transaction, so that keys it replaces count once.
  if (auto refused = over_cap(account)) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return std::move(*refused);
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    auto error = db_error(db_, "store settings");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return error_reply(500, error);
  }
  return json_reply(200, json::object{{"now", now}});
}

}  // namespace ht::service
