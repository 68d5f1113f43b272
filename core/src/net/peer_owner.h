#pragma once

// Who owns the other end of a connection accepted on a loopback listener. Any local user can
// connect to 127.0.0.1; where the system tells which user holds the connecting socket, listeners
// that hand out something personal (the sign-in's start page and callback) answer only the user
// the terminal runs as. Linux tells it through /proc/net/tcp and /proc/net/tcp6; elsewhere the
// owner is unknown.

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ht::net {

// One end of a TCP connection: an IPv4 or IPv6 address (16 bytes, IPv4 as ::ffff:a.b.c.d) and a
// port.
struct SocketEnd {
  std::array<unsigned char, 16> address{};
  std::uint16_t port = 0;
  bool operator==(const SocketEnd&) const = default;
};

SocketEnd ipv4_end(std::uint32_t host_order_address, std::uint16_t port);
SocketEnd socket_end(const boost::asio::ip::tcp::endpoint& endpoint);

// Whether this system tells a peer's owner. Where it does, a peer whose socket is not found is
// not vouched for either.
#ifdef __linux__
inline constexpr bool kPeerOwnerKnown = true;
#else
inline constexpr bool kPeerOwnerKnown = false;
#endif

enum class PeerOwner {
  same_user,     // the connecting socket belongs to the user this process runs as
  another_user,  // it belongs to someone else
  unknown,       // the system cannot tell (not Linux), or the socket was not found
};

struct PeerCheck {
  PeerOwner owner = PeerOwner::unknown;
  std::optional<std::uint32_t> uid{};  // the connecting socket's owner, when found
};

// The owner of the socket whose own end is `peer` and whose other end is `ours`: the client end
// of a connection that this process accepted at `ours` from `peer`.
PeerCheck check_loopback_peer(const SocketEnd& ours, const SocketEnd& peer);

// The owner's user id in the text of one /proc/net/tcp or /proc/net/tcp6 table: the row whose
// local address is `local` and whose remote address is `remote`.
std::optional<std::uint32_t> owner_in_socket_table(std::string_view table, const SocketEnd& local,
                                                   const SocketEnd& remote);

}  // namespace ht::net
