/*
 * Links accounts to Telegram chats and sends them notes. handle() hands out a one-use start link
 * whose token waits in memory; the poll() coroutine fetches the bot's updates, and take_updates()
 * passes each private /start to on_start(), which trades the token for a row in the database.
 * notify() looks up that row and sends through send_message(), which removes the link again when
 * the chat refuses the bot. The mutex guards the database handle, bot name, update offset, pending
 * tokens and alert times, and is never held across a network wait.
 */
#include "service/accounts/telegram_links.h"

#include <fmt/format.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>
#include <cmath>

#include "net/await.h"
#include "net/clock.h"
#include "service/http/json_reply.h"
#include "service/http/market_symbol.h"
#include "service/http/text_rules.h"
#include "service/storage/sqlite_file.h"

namespace ht::service {
namespace json = boost::json;
using net::ServerRequest;
using net::ServerResponse;

namespace {

// The note switches have a table of their own, so removing or replacing a link leaves them as they
// were. `chat` is not unique: several accounts may link the same chat.
constexpr const char* kTelegramLinksSchema = R"sql(
CREATE TABLE IF NOT EXISTS telegram_links (
  account INTEGER PRIMARY KEY,
  chat INTEGER NOT NULL,
  name TEXT NOT NULL,
  linked_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS telegram_notes (
  account INTEGER PRIMARY KEY,
  alerts INTEGER NOT NULL,
  halts INTEGER NOT NULL
);
)sql";

constexpr const char* kLinkedText =
    "This chat is now linked to your Halvern account. The notes you switch on in the terminal "
    "come here.";
constexpr const char* kNoLinkText =
    "To link this chat, open the link the terminal gives under Settings, Alerts & notifications, "
    "Telegram. A link works once, for ten minutes.";

// A start parameter takes A-Z, a-z, 0-9, _ and - up to 64 characters: 32 random bytes in hex.
std::optional<std::string> new_start_token() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success; after any other result the buffer cannot serve as a
  // token.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const auto b : bytes) {
    // The high half comes first: the byte 0x3f becomes "3f".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Null when `v` is no object, when the key is missing or when its value is no object, so callers
// need a single test.
const json::object* object_at(const json::value& v, std::string_view key) {
  const auto* o = v.if_object();
  const auto* member = o ? o->if_contains(key) : nullptr;
  return member ? member->if_object() : nullptr;
}

// A fraction, or a number above INT64_MAX, gives nothing rather than a rounded or wrapped id.
std::optional<std::int64_t> integer_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(v->as_uint64());
  }
  return std::nullopt;
}

std::string string_at(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// The Bot API's answer, {"ok": true, "result": …}: its result, or nothing.
std::optional<json::value> result_of(const net::NetResult<net::HttpResponse>& got) {
  // A failed transfer, another status, broken JSON and an answer without "ok": true all come out
  // alike, and poll() waits and tries again after each.
  if (!got.ok() || got->status != 200) return std::nullopt;
  boost::system::error_code ec;
  auto doc = json::parse(got->body, ec);
  const auto* o = ec ? nullptr : doc.if_object();
  if (!o) return std::nullopt;
  const auto* ok = o->if_contains("ok");
  const auto* result = o->if_contains("result");
  if (!ok || !ok->is_bool() || !ok->as_bool() || !result) return std::nullopt;
  return *result;
}

}  // namespace

// call() puts the token into the URL path as it stands, so the characters allowed here also keep a
// '/' or '?' out of that path. "123:ab_C" splits into "123" and "ab_C"; "123" has no colon, which
// leaves the second part empty, and "1:2:3" fails on its second colon.
Status check_telegram_options(const TelegramOptions& options) {
  const std::string_view token = options.token;
  const auto colon = token.find(':');
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto secret = [&digit](char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-';
  };
  const auto id = token.substr(0, colon);
  const auto rest = colon == std::string_view::npos ? std::string_view() : token.substr(colon + 1);
  if (id.empty() || rest.empty() || !std::all_of(id.begin(), id.end(), digit) ||
      !std::all_of(rest.begin(), rest.end(), secret)) {
    return fail("the Telegram bot token must read <bot id>:<secret> as BotFather gives it");
  }
  // With a wait of zero getUpdates would answer at once even when there is nothing new, and poll()
  // goes straight on after a good answer, so it would call without pause.
  if (options.poll_wait.count() < 1) return fail("the Telegram poll must wait at least a second");
  return ok_status();
}

Result<std::shared_ptr<TelegramLinks>> TelegramLinks::open(
    const std::filesystem::path& file, std::optional<TelegramOptions> options,
    std::string api_origin, net::HttpClient http, boost::asio::io_context& io, Clock& clock) {
  auto db = open_database(file, kTelegramLinksSchema);
  if (!db) return fail(db.error());
  // Asked before `options` is moved into the object.
  const bool polls = options.has_value();
  auto links = std::shared_ptr<TelegramLinks>(
      new TelegramLinks(*db, std::move(options), std::move(api_origin), std::move(http), clock));
  if (polls) {
    // poll() takes a weak pointer, so the loop does not keep the object alive. It also uses
    // `clock` directly, even after the object is gone, so the clock must outlive the loop.
    boost::asio::co_spawn(boost::asio::make_strand(io), poll(links, clock), boost::asio::detached);
  }
  return links;
}

TelegramLinks::TelegramLinks(sqlite3* db, std::optional<TelegramOptions> options,
                             std::string api_origin, net::HttpClient http, Clock& clock)
    : db_(db),
      options_(std::move(options)),
      api_origin_(std::move(api_origin)),
      http_(std::move(http)),
      clock_(clock) {}

TelegramLinks::~TelegramLinks() { sqlite3_close(db_); }

// Needs options_ to be set, as it reads the token unchecked: poll() starts only with options, and
// notify() returns early without them.
net::HttpRequest TelegramLinks::call(std::string_view method, std::string body,
                                     std::chrono::milliseconds timeout) const {
  return {"POST",
          api_origin_ + "/bot" + options_->token + "/" + std::string(method),
          {{"Content-Type", "application/json"}},
          std::move(body),
          timeout};
}

// getMe until it answers (the start link needs the bot's name), then getUpdates in a long poll,
// each update confirmed by the next call's offset. The links are held weakly between calls, so a
// stopped service ends the loop when the call under way returns.
boost::asio::awaitable<void> TelegramLinks::poll(std::weak_ptr<TelegramLinks> weak, Clock& clock) {
  for (;;) {
    std::optional<net::HttpClient> http;
    std::optional<net::HttpRequest> request;
    bool asks_name = false;
    std::chrono::milliseconds retry{0};
    {
      // The strong reference and the lock end with this block. Held across the co_await below,
      // they would keep the object alive and its mutex locked for the whole long poll, so the
      // client and the request are copied out instead.
      const auto self = weak.lock();
      if (!self || self->stopped_) co_return;
      // Declared after `self`, so the mutex is unlocked before that reference, perhaps the last
      // one, is let go.
      std::lock_guard lock(self->mutex_);
      http = self->http_;
      asks_name = !self->bot_;
      const auto wait = self->options_->poll_wait;
      // The client waits ten seconds longer than Telegram is asked to: with a poll_wait of 30 s
      // the timeout is 40 s, so an empty answer arrives before the client gives up.
      request = asks_name ? self->call("getMe", "{}", std::chrono::seconds(10))
                          : self->call("getUpdates",
                                       json::serialize(json::object{
                                           {"offset", self->offset_},
                                           {"timeout", wait.count()},
                                           {"allowed_updates", json::array{"message"}}}),
                                       wait + std::chrono::seconds(10));
      retry = self->options_->retry_after;
    }
    const auto got = co_await net::fetch(*http, std::move(*request));
    bool taken = false;
    {
      // Locked anew, since the object may have been destroyed or stopped during the fetch.
      const auto self = weak.lock();
      if (!self || self->stopped_) co_return;
      if (auto result = result_of(got)) {
        if (asks_name) {
          const auto* me = result->if_object();
          auto name = me ? string_at(*me, "username") : std::string();
          // An answer without a username does not count as taken, so getMe is asked again after
          // the retry pause.
          if (!name.empty()) {
            std::lock_guard lock(self->mutex_);
            self->bot_ = std::move(name);
            taken = true;
          }
        } else if (result->is_array()) {
          // take_updates() and on_start() lock mutex_ themselves, so it must not be held here.
          self->take_updates(result->as_array());
          taken = true;
        }
      }
    }
    // After a useful answer the next call follows at once; anything else waits out `retry` first.
    if (taken) continue;
    const bool slept = co_await net::sleep_for(clock, retry);
    if (!slept) co_return;
  }
}

void TelegramLinks::take_updates(const json::array& updates) {
  for (const auto& update : updates) {
    const auto* u = update.if_object();
    if (!u) continue;
    // The offset moves on before the update is looked at, so one that is skipped below is
    // confirmed too and does not come back. Update 41 sets it to 42, and a later 40 leaves it
    // there.
    if (const auto id = integer_at(*u, "update_id")) {
      std::lock_guard lock(mutex_);
      offset_ = std::max(offset_, *id + 1);
    }
    const auto* message = object_at(update, "message");
    const auto* chat = message ? message->if_contains("chat") : nullptr;
    if (!chat || !chat->is_object()) continue;
    const auto& c = chat->as_object();
    const auto chat_id = integer_at(c, "id");
    // Notes go to the user's own chat with the bot, never to a group.
    if (!chat_id || string_at(c, "type") != "private") continue;
    const auto text = string_at(*message, "text");
    // The space keeps other commands such as "/started" out, while a bare "/start" passes and gets
    // the help text.
    if (text != "/start" && !text.starts_with("/start ")) continue;
    const auto username = string_at(c, "username");
    auto name = username.empty() ? string_at(c, "first_name") : "@" + username;
    // "/start " is seven characters long, so "/start abc" passes on "abc". The payload is a view
    // into `text`, valid for this call.
    on_start(*chat_id, std::move(name), text.size() > 7 ? std::string_view(text).substr(7) : "");
  }
}

// Trades a start token for a link and answers the chat either way. The lock covers the lookup, the
// removal and the write, so two messages with one token cannot both use it.
void TelegramLinks::on_start(std::int64_t chat, std::string name, std::string_view payload) {
  std::optional<std::int64_t> account;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_.wall_ms();
    // Expired tokens go before the lookup, so whatever is found is still valid; one that expires
    // exactly now is already gone.
    std::erase_if(pending_, [now](const auto& p) { return p.second.expires_ms <= now; });
    if (const auto it = pending_.find(payload); it != pending_.end()) {
      account = it->second.account;
      pending_.erase(it);  // one use
      // The account is the key, so linking a second chat replaces the first.
      Statement q(db_,
                  "INSERT INTO telegram_links (account, chat, name, linked_ms) "
                  "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (account) DO UPDATE SET "
                  "chat = excluded.chat, name = excluded.name, linked_ms = excluded.linked_ms");
      q.bind(1, *account);
      q.bind(2, chat);
      q.bind(3, name);
      q.bind(4, now);
      // The token is spent even when the write fails; the user then gets the text for a missing
      // link and needs a new one.
      if (!q.ok() || q.step() != SQLITE_DONE) account.reset();
    }
  }
  send_message(chat, account ? kLinkedText : kNoLinkText, account);
}

// The link report, the note switches and the removal of a link work without a configured bot;
// making a link and posting an alert answer 503.
ServerResponse TelegramLinks::handle(const ServerRequest& req, std::string_view path,
                                     std::int64_t account) {
  if (path == "/telegram" && req.method == "GET") {
    std::optional<std::string> bot;
    // The lock is kept to this block because link_of() and notes_of() each take it themselves.
    if (options_) {
      std::lock_guard lock(mutex_);
      bot = bot_;
    }
    const auto link = link_of(account);
    const auto notes = notes_of(account);
    return json_reply(
        200,
        json::object{{"available", options_.has_value()},
                     {"bot", bot ? json::value("@" + *bot) : json::value(nullptr)},
                     {"linked", link.has_value()},
                     {"chat", link ? json::value(link->name) : json::value(nullptr)},
                     {"notes", json::object{{"alerts", notes.alerts}, {"halts", notes.halts}}}});
  }
  if (path == "/telegram/notes" && req.method == "PUT") return set_notes(req, account);
  if (path == "/telegram/alert" && req.method == "POST") return post_alert(req, account);
  if (path == "/telegram/link" && req.method == "POST") {
    if (!options_) return error_reply(503, "telegram_unavailable");
    std::lock_guard lock(mutex_);
    // The URL needs the bot's name, which is unknown until poll() has had its first good getMe
    // answer.
    if (!bot_) return error_reply(503, "telegram_unreachable");
    auto token = new_start_token();
    if (!token) return error_reply(500, "cannot make a link");
    // link_life is added to wall_ms(), so it must count milliseconds. With ten minutes, a link
    // made at 1,000,000 expires at 1,600,000.
    const auto expires = clock_.wall_ms() + options_->link_life.count();
    // Tokens live in memory only, so a restart voids the open links. A new token does not cancel
    // the account's earlier ones.
    pending_.insert_or_assign(*token, Pending{account, expires});
    return json_reply(200, json::object{{"url", "https://t.me/" + *bot_ + "?start=" + *token},
                                        {"expiresAt", expires}});
  }
  if (path == "/telegram/link" && req.method == "DELETE") {
    // Removes whichever chat is linked; the answer is 204 even when there was none.
    unlink(account, std::nullopt);
    return ServerResponse{204, "", {}, ""};
  }
  return error_reply(405, "method not allowed");
}

// Returns a copy, so the caller holds no lock while it sends. A failed query reads as no link.
std::optional<TelegramLinks::Link> TelegramLinks::link_of(std::int64_t account) {
  std::lock_guard lock(mutex_);
  Statement q(db_, "SELECT chat, name FROM telegram_links WHERE account = ?1");
  q.bind(1, account);
  if (!q.ok() || q.step() != SQLITE_ROW) return std::nullopt;
  return Link{q.integer(0), q.text(1)};
}

std::optional<std::string> TelegramLinks::linked_name(std::int64_t account) {
  auto link = link_of(account);
  if (!link) return std::nullopt;
  return std::move(link->name);
}

void TelegramLinks::unlink(std::int64_t account, std::optional<std::int64_t> chat) {
  std::lock_guard lock(mutex_);
  // With a chat: only while that chat is still the linked one (a new link may have replaced it).
  Statement q(db_, chat ? "DELETE FROM telegram_links WHERE account = ?1 AND chat = ?2"
                        : "DELETE FROM telegram_links WHERE account = ?1");
  q.bind(1, account);
  if (chat) q.bind(2, *chat);
  if (q.ok()) q.step();
}

void TelegramLinks::notify(std::int64_t account, std::string text) {
  if (!options_) return;
  // An account without a link loses the text silently; nothing is queued for later.
  if (const auto link = link_of(account)) send_message(link->chat, std::move(text), account);
}

// Any kind other than Alert goes by the halts switch. The plain overload above ignores the
// switches.
void TelegramLinks::notify(std::int64_t account, TelegramNote kind, std::string text) {
  const auto notes = notes_of(account);
  if (kind == TelegramNote::Alert ? notes.alerts : notes.halts) notify(account, std::move(text));
}

TelegramLinks::Notes TelegramLinks::notes_of(std::int64_t account) {
  std::lock_guard lock(mutex_);
  return read_notes(account);
}

// The caller must hold mutex_. set_notes() calls this inside its own lock, where notes_of() would
// lock a second time.
TelegramLinks::Notes TelegramLinks::read_notes(std::int64_t account) {
  Statement q(db_, "SELECT alerts, halts FROM telegram_notes WHERE account = ?1");
  q.bind(1, account);
  // An account that has never set its notes has no row and gets the defaults of Notes.
  if (!q.ok() || q.step() != SQLITE_ROW) return {};
  return Notes{q.integer(0) != 0, q.integer(1) != 0};
}

ServerResponse TelegramLinks::set_notes(const ServerRequest& req, std::int64_t account) {
  boost::system::error_code ec;
  const auto doc = json::parse(req.body, ec);
  const auto* body = ec ? nullptr : doc.if_object();
  if (!body || body->empty()) {
    return error_reply(400, "the body must be an object with alerts and/or halts");
  }
  // Empty means the body did not name the switch. The whole body is checked before anything is
  // written, so one bad member changes nothing.
  std::optional<bool> alerts;
  std::optional<bool> halts;
  for (const auto& [key, value] : *body) {
    auto* note = key == "alerts" ? &alerts : key == "halts" ? &halts : nullptr;
    if (!note) return error_reply(400, fmt::format("unknown note: {}", std::string_view(key)));
    if (!value.is_bool()) {
      return error_reply(400, fmt::format("{} must be true or false", std::string_view(key)));
    }
    *note = value.as_bool();
  }
  // Read and written under one lock, so two switches changed at once are both kept.
  std::lock_guard lock(mutex_);
  auto notes = read_notes(account);
  // A switch left out keeps its stored value: with alerts on, {"halts": false} stores alerts 1 and
  // halts 0.
  notes.alerts = alerts.value_or(notes.alerts);
  notes.halts = halts.value_or(notes.halts);
  Statement q(db_,
              "INSERT INTO telegram_notes (account, alerts, halts) VALUES (?1, ?2, ?3) "
              "ON CONFLICT (account) DO UPDATE SET alerts = excluded.alerts, "
              "halts = excluded.halts");
  q.bind(1, account);
  q.bind(2, std::int64_t{notes.alerts});
  q.bind(3, std::int64_t{notes.halts});
  if (!q.ok() || q.step() != SQLITE_DONE) return error_reply(500, "cannot keep the notes");
  return json_reply(200, json::object{{"alerts", notes.alerts}, {"halts", notes.halts}});
}

// A sliding minute for each account. Were the limit 2, posts at 0 s and 30 s would refuse one at
// 59 s and admit one at 60 s, when the first drops out.
bool TelegramLinks::take_alert_turn(std::int64_t account) {
  std::lock_guard lock(mutex_);
  // Read under the lock, so times are appended in order and the oldest is at the front.
  const auto now = clock_.steady();
  // Accounts whose last alert is past the minute are forgotten, so the map holds only the
  // accounts that posted within it.
  for (auto it = alert_times_.begin(); it != alert_times_.end();) {
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
    it = times.empty() ? alert_times_.erase(it) : std::next(it);
  }
  // Creates an empty list when the account is new or was just forgotten above.
  auto& times = alert_times_[account];
  // A refused post is not recorded, so trying again does not lengthen the wait.
  if (times.size() >= kAlertsPerMinute) return false;
  times.push_back(now);
  return true;
}

ServerResponse TelegramLinks::post_alert(const ServerRequest& req, std::int64_t account) {
  if (!options_) return error_reply(503, "telegram_unavailable");
  // Checked before parsing, so an oversized body costs no JSON work.
  if (req.body.size() > kMaxAlertBody) {
    return error_reply(413, fmt::format("an alert takes at most {} bytes", kMaxAlertBody));
  }
  boost::system::error_code ec;
  const auto doc = json::parse(req.body, ec);
  const auto* body = ec ? nullptr : doc.if_object();
  if (!body) return error_reply(400, "the body must be an object with symbol, price and message");
  const auto* price = body->if_contains("price");
  const auto* message = body->if_contains("message");
  const auto symbol = string_at(*body, "symbol");
  if (!market_symbol(symbol)) return error_reply(400, kMarketSymbolRule);
  // Infinity would pass the test for a price above 0, hence isfinite.
  if (!price || !price->is_number() || !std::isfinite(price->to_number<double>()) ||
      price->to_number<double>() <= 0) {
    return error_reply(400, "price must be a number above 0");
  }
  const auto text = message && message->is_string() ? trimmed(message->as_string()) : "";
  if (text.empty() || utf8_length(text) > kMaxAlertMessage) {
    return error_reply(400, fmt::format("message must be 1 to {} characters", kMaxAlertMessage));
  }
  // Comes after the checks, so a malformed body uses up no turn. A valid alert does use one, even
  // if it is not sent below.
  if (!take_alert_turn(account)) {
    return error_reply(429,
                       fmt::format("at most {} alerts a minute go to Telegram", kAlertsPerMinute));
  }
  // `sent` says that the alert was passed on, not that Telegram delivered it. notify() looks the
  // link up again and drops the text if it has gone meanwhile.
  const bool sent = notes_of(account).alerts && link_of(account).has_value();
  if (sent) {
    // Eight significant digits: 64250.123456 reads 64250.123.
    notify(account, fmt::format("{}: {} at {:.8g}", text, symbol, price->to_number<double>()));
  }
  return json_reply(200, json::object{{"sent", sent}});
}

void TelegramLinks::send_message(std::int64_t chat, std::string text,
                                 std::optional<std::int64_t> account) {
  auto request = call("sendMessage",
                      json::serialize(json::object{{"chat_id", chat}, {"text", std::move(text)}}),
                      std::chrono::seconds(30));
  // The handler holds the object weakly, so a request under way does not prolong its life.
  // Telegram answers 403 when, for one, the user has blocked the bot; other failures are dropped
  // without a retry.
  http_.request(std::move(request),
                [weak = weak_from_this(), chat, account](net::NetResult<net::HttpResponse> got) {
                  const auto self = weak.lock();
                  if (!self || !account || !got.ok() || got->status != 403) return;
                  // Passing the chat guards against a late answer: if chat 7 refuses after the
                  // account has moved to chat 9, the delete matches no row.
                  self->unlink(*account, chat);
                });
}

std::string halt_note(std::string_view bot, std::string_view symbol, std::string_view reason) {
  return fmt::format("Bot \"{}\" on {}: {}", bot, symbol, reason);
}

// Builds the text from whatever the row holds. Entry and exit appear only together, and the
// percentage only behind a PnL: 12.5 and 5 give "PnL +12.50 USDT (+5.00%)".
std::string close_note(const json::object& row) {
  const auto number = [&row](std::string_view key) -> std::optional<double> {
    const auto* v = row.if_contains(key);
    // A null counts as missing, so its part of the note is left out instead of reading 0.
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_number<double>();
  };
  auto note = fmt::format("{} {} closed", string_at(row, "symbol"), string_at(row, "side"));
  const auto entry = number("entry");
  const auto exit = number("exit");
  if (entry && exit) note += fmt::format("\nEntry {:.8g} → Exit {:.8g}", *entry, *exit);
  if (const auto pnl = number("pnlUsd")) {
    note += fmt::format("\nPnL {:+.2f} USDT", *pnl);
    if (const auto pct = number("pnlPct")) note += fmt::format(" ({:+.2f}%)", *pct);
  }
  return note;
}

}  // namespace ht::service
