#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "net/loopback_server.h"

namespace ht::service {

// The frames of one websocket subscriber who may read slower than they are made. Up to `limit`
// frames are on their way at once; past that, each kind of frame keeps only its newest, and the
// kinds go out in the order they began to wait. A slow reader so gets every kind's latest state in
// turn, instead of always losing the kinds that happen to be sent last.
class FrameOutbox : public std::enable_shared_from_this<FrameOutbox> {
 public:
  FrameOutbox(std::shared_ptr<net::WsPeer> socket, std::size_t limit);

  void send(const std::string& kind, std::string text);
  bool open() const { return socket_->open(); }
  void close(std::uint16_t code, std::string reason) { socket_->close(code, std::move(reason)); }

 private:
  // Hands one frame to the socket; the caller holds the mutex.
  void write(std::string text);
  void written();

  const std::shared_ptr<net::WsPeer> socket_;
  const std::size_t limit_;
  std::mutex mutex_;  // guards what follows
  std::size_t in_flight_ = 0;
  std::vector<std::pair<std::string, std::string>> waiting_;  // kind and its newest frame
};

}  // namespace ht::service
