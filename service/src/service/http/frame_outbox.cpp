/*
 * Limits the frames handed to a socket at once: send() writes or parks a frame, and each completed
 * write lets written() pass on the longest-waiting kind.
 */
#include "service/http/frame_outbox.h"

#include <algorithm>

namespace ht::service {

FrameOutbox::FrameOutbox(std::shared_ptr<net::WsPeer> socket, std::size_t limit)
    : socket_(std::move(socket)), limit_(limit) {}

void FrameOutbox::send(const std::string& kind, std::string text) {
  std::lock_guard lock(mutex_);
  if (in_flight_ < limit_ && waiting_.empty()) return write(std::move(text));
  const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const auto& frame) { return frame.first == kind; });
  if (same != waiting_.end()) {
    // The newer text keeps the older one's place, so a busy kind is not pushed back.
    same->second = std::move(text);
  } else {
    waiting_.emplace_back(kind, std::move(text));
  }
}

void FrameOutbox::write(std::string text) {
  // Counted until the socket calls back; the weak pointer lets the outbox go before then.
  ++in_flight_;
  // The socket calls back on its own strand, after this call has returned.
  socket_->send(std::move(text), [weak = weak_from_this()](bool) {
    if (auto self = weak.lock()) self->written();
  });
}

void FrameOutbox::written() {
  std::lock_guard lock(mutex_);
  --in_flight_;
  if (waiting_.empty() || !socket_->open()) return;
  auto text = std::move(waiting_.front().second);
  waiting_.erase(waiting_.begin());
  write(std::move(text));
}

}  // namespace ht::service
