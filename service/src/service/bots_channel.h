#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/loopback_server.h"

namespace ht::service {

// The sockets of "/bots-ws" by account: a frame about an account's bots goes to that account's
// open sockets only. Safe from any thread.
class BotsChannel {
 public:
  // The session of one accepted socket of `account`.
  net::WsSession session(std::int64_t account);
  void publish(std::int64_t account, const std::string& frame);

 private:
  struct Socket {
    std::int64_t account = 0;
    std::weak_ptr<net::WsPeer> peer;
  };
  std::mutex mutex_;
  std::vector<Socket> sockets_;
};

}  // namespace ht::service
