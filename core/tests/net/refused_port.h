#pragma once

// A loopback port where connects are refused at once, for tests and benchmarks of what callers
// see when a peer is gone.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ht::test_support {

// A loopback port held bound without listening for the object's life: every connect is refused,
// and no other program can take the port meanwhile (a port let go can be handed at once to the
// server of another test running beside it, which then answers).
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// A port the system handed out a moment ago and let go, for a server the test starts on it next.
inline std::uint16_t refused_port() { return RefusingPort().port(); }

}  // namespace ht::test_support
