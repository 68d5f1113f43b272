#pragma once

#include <chrono>
#include <cstddef>

namespace ht::net {

// What one listener of this machine allows its peers: how many connections it keeps open at
// once, how long a request's head may take to arrive and how large it may be, and how long a
// kept-alive connection may sit silent. A local process can otherwise hold every descriptor or
// thread of the listener with connections that say nothing.
struct ListenerLimits {
  std::size_t max_connections = 256;
  // From the connection's start (or a kept-alive connection's first new byte) to the head's end.
  std::chrono::milliseconds header_timeout{10'000};
  std::size_t max_header_bytes = 16 * 1024;
  // Silence allowed between two requests of a kept-alive connection.
  std::chrono::milliseconds idle_timeout{60'000};
};

}  // namespace ht::net
