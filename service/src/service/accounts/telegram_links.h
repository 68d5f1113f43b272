#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace boost::asio {
class io_context;
}

namespace ht {
class Clock;
}

namespace ht::service {

// The Bot API's entry in the endpoint table.
inline constexpr std::string_view kTelegramBotApi = "telegram.bot.api";

// The note of a closed trade from its journal row: symbol and side, entry and exit, the profit
// in USDT and percent.
std::string close_note(const boost::json::object& row);
// The note of a bot run the service stopped on its own: the bot's name, its coin and why.
std::string halt_note(std::string_view bot, std::string_view symbol, std::string_view reason);

// The Telegram bot the service sends its notes through. The token comes from the service's
// environment (HALVERN_SERVICE_TELEGRAM_TOKEN); it is a secret: it goes only into the Bot API's
// addresses, never into a log, an answer or the database.
struct TelegramOptions {
  std::string token;
  // The long poll's wait for updates, in whole seconds as the Bot API takes it.
  std::chrono::seconds poll_wait{25};
  // How long a start link stays good.
  std::chrono::milliseconds link_life{10 * 60'000};
  // The wait after a failed call to the Bot API.
  std::chrono::milliseconds retry_after{5'000};
};

// A token as BotFather gives them, "<bot id>:<letters, digits, _ and ->": it is written into the
// Bot API's paths, so nothing else is taken.
Status check_telegram_options(const TelegramOptions& options);

// The notes a linked chat gets besides the journal closes (each close post asks for its own): a
// price alert that fired in the pages, and a bot run the service stopped on its own.
enum class TelegramNote { Alert, Halt };

// Linked Telegram chats of the accounts (table `telegram_links`), the notes each account switched
// on (table `telegram_notes`, both off until the user switches them) and the notes sent to them.
// A user links a chat through the bot's start link: POST "/telegram/link" answers
// "https://t.me/<bot>?start=<one-time token>"; the user opens it and presses Start, Telegram
// sends the bot "/start <token>", which the service reads from getUpdates and links that private
// chat to the account. GET "/telegram" answers {available, bot, linked, chat, notes: {alerts,
// halts}}; DELETE "/telegram/link" unlinks; PUT "/telegram/notes" switches the kinds in its body
// ({alerts?: bool, halts?: bool}) and answers the notes. POST "/telegram/alert" {symbol, price,
// message} is a price alert that fired in the pages: sent when the account is linked and switched
// alerts on, at most kAlertsPerMinute per account (429 past that), answered {sent}. Without a
// token the routes that reach Telegram say so: {available: false} and 503 "telegram_unavailable".
class TelegramLinks : public std::enable_shared_from_this<TelegramLinks> {
 public:
  using Send = std::function<void(net::ServerResponse)>;

  // `api_origin`: the Bot API's origin from the endpoint table.
  static Result<std::shared_ptr<TelegramLinks>> open(const std::filesystem::path& file,
                                                     std::optional<TelegramOptions> options,
                                                     std::string api_origin, net::HttpClient http,
                                                     boost::asio::io_context& io, Clock& clock);
  ~TelegramLinks();
  TelegramLinks(const TelegramLinks&) = delete;
  TelegramLinks& operator=(const TelegramLinks&) = delete;

  // Ends the polling after the call under way.
  void stop() { stopped_ = true; }

  // The alerts one account may send in a minute, so that no page floods the bot that every
  // account shares.
  static constexpr std::size_t kAlertsPerMinute = 10;
  // The largest alert post, and the longest message in it.
  static constexpr std::size_t kMaxAlertBody = 1024;
  static constexpr std::size_t kMaxAlertMessage = 120;

  static bool owns(std::string_view path) {
    return path == "/telegram" || path == "/telegram/link" || path == "/telegram/notes" ||
           path == "/telegram/alert";
  }
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             std::int64_t account);

  // The linked chat's name as "/me" shows it ("@name"), when one is linked.
  std::optional<std::string> linked_name(std::int64_t account);

  // Sends `text` to the account's linked chat; nothing without one. A chat whose user blocked
  // the bot (403) is unlinked, so the pages show what holds.
  void notify(std::int64_t account, std::string text);
  // Sends `text` as a note of `kind`, only when the account switched that kind on.
  void notify(std::int64_t account, TelegramNote kind, std::string text);

 private:
  struct Link {
    std::int64_t chat = 0;
    std::string name;
  };
  struct Pending {
    std::int64_t account = 0;
    std::int64_t expires_ms = 0;
  };
  struct Notes {
    bool alerts = false;
    bool halts = false;
  };

  TelegramLinks(sqlite3* db, std::optional<TelegramOptions> options, std::string api_origin,
                net::HttpClient http, Clock& clock);

  static boost::asio::awaitable<void> poll(std::weak_ptr<TelegramLinks> weak, Clock& clock);
  net::HttpRequest call(std::string_view method, std::string body,
                        std::chrono::milliseconds timeout) const;
  void take_updates(const boost::json::array& updates);
  void on_start(std::int64_t chat, std::string name, std::string_view payload);
  void send_message(std::int64_t chat, std::string text, std::optional<std::int64_t> account);
  std::optional<Link> link_of(std::int64_t account);
  void unlink(std::int64_t account, std::optional<std::int64_t> chat);
  Notes notes_of(std::int64_t account);
  Notes read_notes(std::int64_t account);  // with mutex_ held
  net::ServerResponse set_notes(const net::ServerRequest& req, std::int64_t account);
  net::ServerResponse post_alert(const net::ServerRequest& req, std::int64_t account);
  // Counts an alert of the account; false when it already sent its share this minute.
  bool take_alert_turn(std::int64_t account);

  sqlite3* db_;
  const std::optional<TelegramOptions> options_;
  const std::string api_origin_;
  net::HttpClient http_;
  Clock& clock_;
  std::atomic<bool> stopped_ = false;

  std::mutex mutex_;                // guards the members below and the database
  std::optional<std::string> bot_;  // the bot's username, once getMe answered
  std::int64_t offset_ = 0;         // the next update to ask for
  std::map<std::string, Pending, std::less<>> pending_;  // by start token
  // The times of each account's alerts in the last minute.
  std::map<std::int64_t, std::deque<std::chrono::steady_clock::time_point>> alert_times_;
};

}  // namespace ht::service
