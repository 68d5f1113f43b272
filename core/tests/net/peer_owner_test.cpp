/*
 * Checks how the owner of a loopback connection's far end is found. Fixed text in the layout of
 * the kernel's socket tables goes through owner_in_socket_table, which needs no sockets, and a
 * real connection then goes through check_loopback_peer. In both, the order of the two ends
 * decides whose user id comes back.
 */
#include "net/peer_owner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace ht::net::peer_owner_test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Rows as Linux prints them on a little-endian machine: 127.0.0.1:36000 to 127.0.0.1:8788 (IPv4
// table) and the same pair from an IPv6 socket (IPv6 table), each owned by its own user.
TEST(PeerOwner, TheOwnerIsTheRowWithBothEndsInTheirPlaces) {
  // The kernel prints each address as a word in host byte order, so these literals would name
  // other addresses on a big-endian machine.
  if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "rows of x86";
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:2254 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "111 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:2254 0100007F:8CA0 01 00000000:00000000 00:00000000 00000000  1000        0 "
      "112 1 0000000000000000 20 4 30 10 -1\n"
      "   2: 0100007F:8CA0 0100007F:2254 01 00000000:00000000 00:00000000 00000000 65534        0 "
      "113 1 0000000000000000 20 4 30 10 -1\n";
  // Ports stand in plain hex: 8788 is 2254 and 36000 is 8CA0.
  const auto server = ipv4_end(0x7f000001, 8788);
  const auto client = ipv4_end(0x7f000001, 36000);
  // The end asked about comes first and must match the local column. Row 1 holds the same pair
  // swapped, so confusing the columns would give 1000.
  EXPECT_EQ(owner_in_socket_table(v4, client, server), 65534u);
  EXPECT_EQ(owner_in_socket_table(v4, server, client), 1000u);
  EXPECT_EQ(owner_in_socket_table(v4, ipv4_end(0x7f000001, 36001), server), std::nullopt);

  const std::string v6 =
      "  sl  local_address                         remote_address                        st "
      "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000100007F:8CA0 0000000000000000FFFF00000100007F:2254 01 "
      "00000000:00000000 00:00000000 00000000    42        0 114 1 0000000000000000 20 4 30 10 "
      "-1\n";
  // The same IPv4 ends must match the IPv4-mapped form ::ffff:127.0.0.1.
  EXPECT_EQ(owner_in_socket_table(v6, client, server), 42u);
}

// A real connection on loopback: this process owns both ends.
TEST(PeerOwner, AConnectionOfThisProcessIsOfTheSameUser) {
  if constexpr (!kPeerOwnerKnown) GTEST_SKIP() << "this system does not tell a peer's owner";
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(io);
  // The kernel completes this connect from the listen queue, so one thread can connect first and
  // accept afterwards.
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  const auto check = check_loopback_peer(socket_end(accepted.local_endpoint()),
                                         socket_end(accepted.remote_endpoint()));
  EXPECT_EQ(check.owner, PeerOwner::same_user);
  EXPECT_EQ(check.uid, ::geteuid());
}

}  // namespace
}  // namespace ht::net::peer_owner_test
