#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "net/loopback_server.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

// The closed trades of each signed-in account (table `trades`): POST "/trades" upserts a row by
// its extId, GET "/trades" pages them newest close first ({trades, nextCursor}), PATCH
// "/trades/{extId}" stores the trader's tags and note. The tags and note a PATCH stored are kept
// apart from the posted row, so a later post of the same trade (the live close, the venue poll,
// a history sync) never drops them. A row is at most 64 KB with finite numbers and an extId of at
// most 128 characters; another account's trade answers 404, as one that does not exist.
class TradeJournal {
 public:
  static Result<std::unique_ptr<TradeJournal>> open(const std::filesystem::path& file,
                                                    Clock& clock);
  ~TradeJournal();
  TradeJournal(const TradeJournal&) = delete;
  TradeJournal& operator=(const TradeJournal&) = delete;

  // Whether a request (path after any "/api" prefix) is one of these routes.
  static bool owns(std::string_view method, std::string_view path);
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             std::int64_t account);

  // Stores one row for the account (the checks of POST "/trades"); the refusal's text otherwise.
  Status upsert(std::int64_t account, std::string_view body);

  // Called with each new row whose post asked for a messenger note ("notifyTelegram": true); a
  // trade posted again (the live close, then the venue poll) is noted once.
  using OnNote = std::function<void(std::int64_t account, const boost::json::object& row)>;
  void on_note(OnNote note) { on_note_ = std::move(note); }

 private:
  TradeJournal(sqlite3* db, Clock& clock) : db_(db), clock_(clock) {}

  net::ServerResponse page(const net::ServerRequest& req, std::int64_t account);
  // The first stop the terminal recorded on its own row of a close at one of these times (another
  // row than `ext_id`, of the same coin and side); the caller holds the mutex.
  std::optional<double> recorded_stop(std::int64_t account, const std::string& ext_id,
                                      std::string_view symbol, std::string_view side,
                                      const std::vector<std::int64_t>& close_times);
  net::ServerResponse annotate(const net::ServerRequest& req, std::string_view ext_id,
                               std::int64_t account);

  std::mutex mutex_;
  OnNote on_note_;
  sqlite3* db_;
  Clock& clock_;
};

}  // namespace ht::service
