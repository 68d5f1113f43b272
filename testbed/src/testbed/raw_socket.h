#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ht::testbed {

// A blocking TCP socket on 127.0.0.1 for tests that must write bytes no client library would:
// a forged Host header, a hand-made websocket handshake. Every read is bounded.
class RawSocket {
 public:
  static std::optional<RawSocket> connect(std::uint16_t port);
  ~RawSocket();
  RawSocket(RawSocket&& other) noexcept;
  RawSocket& operator=(RawSocket&&) = delete;

  bool write(std::string_view bytes);
  // Reads until `until` appears, the peer closes or `timeout` passes; returns what came.
  std::string read_until(std::string_view until, std::chrono::milliseconds timeout);
  // Reads exactly `n` bytes, or nothing when they do not come within `timeout`.
  std::optional<std::string> read_exactly(std::size_t n, std::chrono::milliseconds timeout);

 private:
  explicit RawSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
  friend class RawListener;
};

// A socket that listens on 127.0.0.1 and accepts only when asked: connections to it complete
// (the kernel queues them) and then hear nothing.
class RawListener {
 public:
  static std::optional<RawListener> open();
  ~RawListener();
  RawListener(RawListener&& other) noexcept;
  RawListener& operator=(RawListener&&) = delete;

  std::uint16_t port() const { return port_; }
  std::optional<RawSocket> accept(std::chrono::milliseconds timeout);

 private:
  RawListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace ht::testbed
