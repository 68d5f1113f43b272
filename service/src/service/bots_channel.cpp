#include "service/bots_channel.h"

#include <algorithm>

namespace ht::service {

net::WsSession BotsChannel::session(std::int64_t account) {
  net::WsSession session;
  session.opened = [this, account](const std::shared_ptr<net::WsPeer>& peer) {
    std::lock_guard lock(mutex_);
    std::erase_if(sockets_, [](const Socket& s) { return s.peer.expired(); });
    sockets_.push_back({account, peer});
  };
  session.closed = [this](const std::shared_ptr<net::WsPeer>& peer) {
    std::lock_guard lock(mutex_);
    std::erase_if(sockets_, [&](const Socket& s) {
      const auto live = s.peer.lock();
      return !live || live == peer;
    });
  };
  // The channel only speaks; what a page sends is ignored.
  session.message = [](const std::shared_ptr<net::WsPeer>&, std::string) {};
  return session;
}

void BotsChannel::publish(std::int64_t account, const std::string& frame) {
  std::vector<std::shared_ptr<net::WsPeer>> peers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& s : sockets_) {
      if (s.account != account) continue;
      if (auto peer = s.peer.lock(); peer && peer->open()) peers.push_back(std::move(peer));
    }
  }
  // Sends queue on each socket's own strand; none is made under the lock.
  for (const auto& peer : peers) peer->send(frame);
}

}  // namespace ht::service
