#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/loopback_server.h"

namespace ht::service {

// The sockets of "/bots-ws" by account: a frame about an account's bots goes to that account's
// open sockets only. An account holds at most `per_account` sockets, so that one account cannot
// spend the listener's connections for everyone. Safe from any thread.
class BotsChannel {
 public:
  explicit BotsChannel(std::size_t per_account);

  // The session of one socket of `account`, or nothing while the account holds `per_account`
  // of them. The session holds its place from here until the socket is gone, upgrade included,
  // so that upgrades at once cannot pass the cap.
  std::optional<net::WsSession> session(std::int64_t account);
  void publish(std::int64_t account, const std::string& frame);

 private:
  struct Socket {
    std::int64_t account = 0;
    std::weak_ptr<net::WsPeer> peer;
  };
  // Shared with the sessions' places, which may end after the channel: the server drops a
  // socket's session when its connection ends.
  struct Sockets {
    std::mutex mutex;
    std::vector<Socket> open;
    std::map<std::int64_t, std::size_t> held;  // places by account
  };
  struct Place;
  const std::size_t per_account_;
  std::shared_ptr<Sockets> sockets_;
};

}  // namespace ht::service
