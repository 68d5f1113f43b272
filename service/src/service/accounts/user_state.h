#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "net/loopback_server.h"
#include "service/storage/storage_caps.h"

struct sqlite3;

namespace ht {
class Clock;
}

namespace ht::service {

// The mirror of each account's terminal settings behind GET and PUT "/user-state", in the table
// `user_state`: per account and key the value (or its removal, kept so that other machines
// learn it), the service time of the change and the device that made it. Per key the last
// write wins by this clock. Only the terminal's own namespaces ("ht." and "halvern-terminal-")
// are taken, and a body above 2 MB is refused, so an account cannot store anything else or
// grow the file without bound in one request; what an account keeps in all is capped.
class UserState {
 public:
  // The largest body a PUT may carry.
  static constexpr std::size_t kMaxBody = 2 * 1024 * 1024;

  static Result<std::unique_ptr<UserState>> open(const std::filesystem::path& file, Clock& clock,
                                                 const StorageCaps& caps);
  ~UserState();
  UserState(const UserState&) = delete;
  UserState& operator=(const UserState&) = delete;

  // {now, entries}: with `since` (milliseconds as text), the keys devices other than `device`
  // changed from `since` on; with an empty `since`, every key the account holds (removals as
  // null values).
  net::ServerResponse pull(std::int64_t account, std::string_view device, std::string_view since);
  // {deviceId, entries: [{key, value (string, or null to remove)}]}.
  net::ServerResponse push(std::int64_t account, std::string_view body);

 private:
  UserState(sqlite3* db, Clock& clock, const StorageCaps& caps)
      : db_(db), clock_(clock), caps_(caps) {}
  // The refusal when the account's rows, with a batch written but not committed, pass a cap.
  std::optional<net::ServerResponse> over_cap(std::int64_t account);
  sqlite3* db_;
  Clock& clock_;
  StorageCaps caps_;
};

}  // namespace ht::service
