#pragma once

// Requests sent from another user of this computer (uid 65534, "nobody"), for tests of loopback
// listeners that must tell the terminal's own user from the others. Only root can change user.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace ht::test_support {

inline constexpr std::string_view kCannotChangeUser = "cannot change user";

// Sends `request` `times` times, each on its own connection to 127.0.0.1:`port`, from a child
// process running as uid 65534, and gives the status line of the last answer ("" when the
// connection ended without one), or kCannotChangeUser. The child changes its user and then makes
// only system calls, as a forked child of a multi-threaded process must.
inline std::string status_from_another_user(std::uint16_t port, const std::string& request,
                                            int times = 1) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const auto tell = [&](const char* text, std::size_t n) {
      (void)!::write(pipe_fds[1], text, n);
      ::_exit(0);
    };
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      tell(kCannotChangeUser.data(), kCannotChangeUser.size());
    }
    char reply[64];
    std::size_t got = 0;
    for (int i = 0; i < times; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        tell("no connection", 13);
      }
      (void)!::write(fd, request.data(), request.size());
      got = 0;
      while (got < sizeof reply) {
        const auto n = ::read(fd, reply + got, sizeof reply - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
    std::size_t line = 0;
    while (line < got && reply[line] != '\r') ++line;
    tell(reply, line);
  }
  ::close(pipe_fds[1]);
  std::string told;
  char chunk[64];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
    told.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return told;
}

}  // namespace ht::test_support
