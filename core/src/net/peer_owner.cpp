#include "net/peer_owner.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

namespace ht::net {
namespace {

std::optional<std::uint32_t> hex_word(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" (IPv4) or 32 hexadecimal digits and a port (IPv6). The kernel prints each
// 32-bit word of the address as the number it holds in this machine's byte order, so the word's
// bytes in memory are the address's bytes in network order.
std::optional<SocketEnd> parse_end(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto address = text.substr(0, colon);
  const auto port = hex_word(text.substr(colon + 1));
  if (!port || *port > 0xffff || (address.size() != 8 && address.size() != 32)) {
    return std::nullopt;
  }
  SocketEnd end;
  end.port = static_cast<std::uint16_t>(*port);
  std::size_t at = 0;
  if (address.size() == 8) {
    end.address[10] = end.address[11] = 0xff;
    at = 12;
  }
  for (std::size_t i = 0; i < address.size(); i += 8, at += 4) {
    const auto word = hex_word(address.substr(i, 8));
    if (!word) return std::nullopt;
    std::memcpy(end.address.data() + at, &*word, 4);
  }
  return end;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const auto start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

#ifdef __linux__
std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
#endif

}  // namespace

SocketEnd ipv4_end(std::uint32_t host_order_address, std::uint16_t port) {
  SocketEnd end;
  end.address[10] = end.address[11] = 0xff;
  for (int i = 0; i < 4; ++i) {
    end.address[12 + i] = static_cast<unsigned char>(host_order_address >> (24 - 8 * i));
  }
  end.port = port;
  return end;
}

SocketEnd socket_end(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_v4()) return ipv4_end(address.to_v4().to_uint(), endpoint.port());
  SocketEnd end;
  end.address = address.to_v6().to_bytes();
  end.port = endpoint.port();
  return end;
}

std::optional<std::uint32_t> owner_in_socket_table(std::string_view table, const SocketEnd& local,
                                                   const SocketEnd& remote) {
  // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode":
  // the uid is that of the socket's inode, the user who opened it.
  while (!table.empty()) {
    const auto newline = table.find('\n');
    const auto line = table.substr(0, newline);
    table.remove_prefix(newline == std::string_view::npos ? table.size() : newline + 1);
    const auto fields = fields_of(line);
    if (fields.size() < 8) continue;
    const auto from = parse_end(fields[1]);
    const auto to = parse_end(fields[2]);
    if (!from || !to || *from != local || *to != remote) continue;
    std::uint32_t uid = 0;
    const auto [end, error] =
        std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (error != std::errc() || end != fields[7].data() + fields[7].size()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

PeerCheck check_loopback_peer(const SocketEnd& ours, const SocketEnd& peer) {
#ifdef __linux__
  // The connecting socket sits in the IPv4 table, or in the IPv6 one when it is an IPv6 socket
  // (an IPv4 peer then shows as ::ffff:a.b.c.d, which is how SocketEnd holds it too).
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto uid = owner_in_socket_table(read_all(path), peer, ours)) {
      return {*uid == ::geteuid() ? PeerOwner::same_user : PeerOwner::another_user, uid};
    }
  }
  return {};
#else
  (void)ours;
  (void)peer;
  return {};
#endif
}

}  // namespace ht::net
