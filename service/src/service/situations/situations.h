#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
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
#include "service/situations/situation_outcome.h"
#include "service/storage/storage_caps.h"
#include "service/storage/store.h"

struct sqlite3;

#include "net/clock.h"

namespace ht::service {

// The trade ideas accounts share ("/situations"): the ideas, one vote per account and idea and
// the comments, in the tables `situations`, `situation_votes` and `situation_comments` of the
// service's file, and the outcome of every idea, tracked on the venue's one-minute candles.
// Private ideas reach only their author; only the author edits or removes an idea from the feed
// (its result still counts), and only an administrator deletes one for good. Every text is
// capped and every drawing checked before it is kept: the feed is shown to other traders.
class Situations : public std::enable_shared_from_this<Situations> {
 public:
  // The newest `count` one-minute candles of a symbol up to `end_ms` (at most 1,500, oldest
  // first), none while the venue cannot be reached, nothing when it does not list the symbol; the
  // service reads them through its klines path.
  using Bars = std::optional<std::vector<OutcomeBar>>;
  using FetchBars = std::function<void(const std::string& symbol, std::int64_t end_ms,
                                       std::int64_t count, std::function<void(Bars)>)>;

  // Opens the file and starts the tracker: a round over every open idea each minute on `io`.
  static Result<std::shared_ptr<Situations>> open(const std::filesystem::path& file,
                                                  boost::asio::io_context& io, Clock& clock,
                                                  std::vector<std::string> admin_logins,
                                                  FetchBars fetch, const StorageCaps& caps);
  ~Situations();
  // Ends the tracker; a round whose candles are still on their way writes them when they come.
  void stop();
  Situations(const Situations&) = delete;
  Situations& operator=(const Situations&) = delete;

  static bool owns(std::string_view path);
  // "ADMIN" for the logins the service names administrators, else "USER".
  std::string role(std::string_view login) const;
  net::ServerResponse handle(const net::ServerRequest& req, std::string_view path,
                             const Account& account);

 private:
  Situations(sqlite3* db, Clock& clock, std::vector<std::string> admin_logins, FetchBars fetch,
             const StorageCaps& caps)
      : db_(db),
        clock_(clock),
        admins_(std::move(admin_logins)),
        fetch_(std::move(fetch)),
        caps_(caps) {}
  // The refusal when the account already has `cap` rows in `table` (under the lock).
  std::optional<net::ServerResponse> at_cap(const char* table, std::int64_t account,
                                            std::size_t cap, std::string_view what);

  struct Open {
    std::string id;
    std::string symbol;
    SituationPlan plan;
    SituationProgress progress;
  };
  // One round of tracking over every open idea; `only` limits it to one idea.
  void track(std::optional<std::string> only = std::nullopt);
  // The tracker: a round every minute until stopped or gone. It holds the ideas weakly, so a
  // wait still pending when the service goes away keeps nothing alive.
  static boost::asio::awaitable<void> run_rounds(std::weak_ptr<Situations> weak, Clock& clock);
  void track_one(Open idea, int pages_left);
  void save_progress(const std::string& id, const SituationProgress& p);

  net::ServerResponse feed(const Account& me);
  net::ServerResponse one(const Account& me, const std::string& id);
  net::ServerResponse publish(const Account& me, std::string_view body);
  net::ServerResponse edit(const Account& me, const std::string& id, std::string_view body);
  net::ServerResponse remove(const Account& me, const std::string& id, bool hard);
  net::ServerResponse vote(const Account& me, const std::string& id, std::string_view body);
  net::ServerResponse comments(const Account& me, const std::string& id);
  net::ServerResponse comment(const Account& me, const std::string& id, std::string_view body);
  net::ServerResponse author_results(const Account& me, std::string_view author,
                                     std::string_view query);

  // The idea's author when `me` may see it (public, or its own) and it is not removed.
  std::optional<std::int64_t> visible_author(const Account& me, const std::string& id);

  sqlite3* db_;
  Clock& clock_;
  std::vector<std::string> admins_;
  FetchBars fetch_;
  StorageCaps caps_;
  std::mutex mutex_;
  std::atomic<bool> stopped_ = false;
};

}  // namespace ht::service
