// The service under a flood of idle connections: p99 of a signed-in "GET /me" on a fresh
// connection with nothing else connected, and while another client keeps 1,000 connections open
// that never send a byte (reopening each one the service drops), printed side by side with their
// ratio (goal: the flood costs a signed-in request little; before the idle share it answered only
// once silent connections timed out, tens of seconds).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "net/clock.h"
#include "raw_http.h"
#include "service/service.h"

namespace {

using namespace std::chrono_literals;
using ht::bench::connect_to;
using ht::bench::measure;
using ht::bench::p99_ms;
using ht::bench::round_trip;

// Keeps `count` silent connections open until stopped, opening a new one for each the service
// drops.
class IdleFlood {
 public:
  IdleFlood(std::uint16_t port, std::size_t count) : port_(port), fds_(count, -1) {
    for (auto& fd : fds_) fd = connect_to(port_);
    thread_ = std::thread([this] { keep_up(); });
  }
  ~IdleFlood() {
    stop_ = true;
    thread_.join();
    for (const int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  IdleFlood(const IdleFlood&) = delete;
  IdleFlood& operator=(const IdleFlood&) = delete;

  std::size_t reopened() const { return reopened_; }

 private:
  void keep_up() {
    std::vector<pollfd> polls(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) polls[i] = {fds_[i], POLLIN, 0};
      if (poll(polls.data(), polls.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if ((polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        close(fds_[i]);
        fds_[i] = connect_to(port_);
        ++reopened_;
      }
    }
  }

  std::uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> reopened_{0};
  std::thread thread_;
};

}  // namespace

int main() {
  constexpr int kRounds = 300;
  constexpr std::size_t kIdle = 1000;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ht-idle-flood-bench-" + std::to_string(std::random_device{}()));
  int status = 0;
  {
    ht::Runtime runtime(2);
    ht::service::ServiceOptions options;
    options.data_dir = dir;
    options.dev_credential = "bench-credential";
    ht::service::Service service(runtime.context(), ht::system_clock(), options);
    if (!service.start().ok()) {
      std::fprintf(stderr, "idle flood: the service did not start\n");
      return 1;
    }
    const auto port = service.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string body = R"({"credential":"bench-credential"})";
    const auto signed_in = round_trip(
        port, "POST /auth/google HTTP/1.1\r\n" + host +
                  "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    const auto at = signed_in ? signed_in->find("\"token\":\"") : std::string::npos;
    if (at == std::string::npos) {
      std::fprintf(stderr, "idle flood: no token\n");
      return 1;
    }
    const auto token = signed_in->substr(at + 9, 64);
    const std::string me = "GET /me HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
                           "\r\nConnection: close\r\n\r\n";

    const auto quiet = measure(port, me, kRounds);
    std::optional<std::vector<double>> flooded;
    std::size_t reopened = 0;
    {
      IdleFlood flood(port, kIdle);
      flooded = measure(port, me, kRounds);
      reopened = flood.reopened();
    }
    if (!quiet || !flooded) {
      std::printf("idle flood: GET /me went unanswered %s the flood of %zu idle connections\n",
                  quiet ? "under" : "without", kIdle);
      status = 1;
    } else {
      const auto a = p99_ms(*quiet);
      const auto b = p99_ms(*flooded);
      std::printf(
          "idle flood: signed-in GET /me p99  without %.3f ms  with %zu idle connections %.3f ms  "
          "ratio %.2fx  (%zu idle connections dropped and reopened)\n",
          a, kIdle, b, b / a, reopened);
    }
    service.stop();
    runtime.shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
