#include "service/bots/bots_channel.h"

#include <algorithm>

namespace ht::service {

// An account's place, from the upgrade's acceptance to the end of its socket's session.
struct BotsChannel::Place {
  Place(std::shared_ptr<Sockets> sockets, std::int64_t account)
      : sockets(std::move(sockets)), account(account) {}
  ~Place() {
    std::lock_guard lock(sockets->mutex);
    if (--sockets->held[account] == 0) sockets->held.erase(account);
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;

  const std::shared_ptr<Sockets> sockets;
  const std::int64_t account;
};

BotsChannel::BotsChannel(std::size_t per_account)
    : per_account_(per_account), sockets_(std::make_shared<Sockets>()) {}

std::optional<net::WsSession> BotsChannel::session(std::int64_t account) {
  {
    std::lock_guard lock(sockets_->mutex);
    auto& held = sockets_->held[account];
    if (held >= per_account_) return std::nullopt;
    ++held;
  }
  auto place = std::make_shared<Place>(sockets_, account);
  net::WsSession session;
  session.opened = [sockets = sockets_, account](const std::shared_ptr<net::WsPeer>& peer) {
    std::lock_guard lock(sockets->mutex);
    std::erase_if(sockets->open, [](const Socket& s) { return s.peer.expired(); });
    sockets->open.push_back({account, peer});
  };
  session.closed = [sockets = sockets_](const std::shared_ptr<net::WsPeer>& peer) {
    std::lock_guard lock(sockets->mutex);
    std::erase_if(sockets->open, [&](const Socket& s) {
      const auto live = s.peer.lock();
      return !live || live == peer;
    });
  };
  // The channel only speaks; what a page sends is ignored. The place goes with the session.
  session.message = [place](const std::shared_ptr<net::WsPeer>&, std::string) {};
  return session;
}

void BotsChannel::publish(std::int64_t account, const std::string& frame) {
  std::vector<std::shared_ptr<net::WsPeer>> peers;
  {
    std::lock_guard lock(sockets_->mutex);
    for (const auto& s : sockets_->open) {
      if (s.account != account) continue;
      if (auto peer = s.peer.lock(); peer && peer->open()) peers.push_back(std::move(peer));
    }
  }
  // Sends queue on each socket's own strand; none is made under the lock.
  for (const auto& peer : peers) peer->send(frame);
}

}  // namespace ht::service
