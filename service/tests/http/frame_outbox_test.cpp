// A subscriber that reads slower than frames are made: what it is sent next, and that no kind of
// frame is always the one it loses.

#include "service/http/frame_outbox.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

namespace ht::service {
namespace {

// A socket whose writes finish only when the test says so, as a reader's would when it reads.
class HeldSocket final : public net::WsPeer {
 public:
  void send(std::string text, std::function<void(bool)> written) override {
    held.push_back({std::move(text), std::move(written)});
  }
  void close(std::uint16_t, std::string) override { is_open = false; }
  void reset() override { is_open = false; }
  bool open() const override { return is_open; }

  // The reader takes the oldest frame on its way.
  std::string read() {
    auto [text, written] = std::move(held.front());
    held.pop_front();
    written(is_open);
    return text;
  }

  struct Held {
    std::string text;
    std::function<void(bool)> written;
  };
  std::deque<Held> held;
  bool is_open = true;
};

TEST(FrameOutbox, AFastReaderGetsEveryFrameInOrder) {
  auto socket = std::make_shared<HeldSocket>();
  auto outbox = std::make_shared<FrameOutbox>(socket, 2);
  outbox->send("walls", "w1");
  EXPECT_EQ(socket->read(), "w1");
  outbox->send("walls", "w2");
  outbox->send("impulse", "i1");
  EXPECT_EQ(socket->read(), "w2");
  EXPECT_EQ(socket->read(), "i1");
  EXPECT_TRUE(socket->held.empty());
}

TEST(FrameOutbox, ASlowReaderGetsEachKindsNewestFrameInTurn) {
  auto socket = std::make_shared<HeldSocket>();
  auto outbox = std::make_shared<FrameOutbox>(socket, 2);
  // Three rounds of five venues' walls while the reader reads nothing.
  const std::vector<std::string> venues{"futures", "spot", "okx", "bybit", "bitget"};
  for (int round = 1; round <= 3; ++round) {
    for (const auto& venue : venues) outbox->send(venue, venue + std::to_string(round));
  }
  ASSERT_EQ(socket->held.size(), 2u);  // never more than the limit on its way

  std::vector<std::string> read;
  while (!socket->held.empty()) read.push_back(socket->read());
  // The first two went at once; then every other venue's newest, in the order they waited.
  EXPECT_EQ(read, (std::vector<std::string>{"futures1", "spot1", "okx3", "bybit3", "bitget3",
                                            "futures3", "spot3"}));
}

TEST(FrameOutbox, ANewFrameWaitsBehindTheOnesAlreadyWaiting) {
  auto socket = std::make_shared<HeldSocket>();
  auto outbox = std::make_shared<FrameOutbox>(socket, 1);
  outbox->send("a", "a1");
  outbox->send("b", "b1");
  EXPECT_EQ(socket->read(), "a1");  // its place goes to the waiting b1
  outbox->send("a", "a2");          // not ahead of b1, though a place may free meanwhile
  EXPECT_EQ(socket->read(), "b1");
  EXPECT_EQ(socket->read(), "a2");
  EXPECT_TRUE(socket->held.empty());
}

TEST(FrameOutbox, NothingMoreGoesToAClosedSocket) {
  auto socket = std::make_shared<HeldSocket>();
  auto outbox = std::make_shared<FrameOutbox>(socket, 1);
  outbox->send("a", "a1");
  outbox->send("b", "b1");
  socket->is_open = false;
  socket->read();
  EXPECT_TRUE(socket->held.empty());
}

}  // namespace
}  // namespace ht::service
