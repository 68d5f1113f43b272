// The memory of the service's long lists: an account's settings and bot scripts filled near their
// caps (about 7.7 MB each answered by "GET /user-state" and "GET /bots"), then 20 readers that ask
// for one list at once and read nothing. The figure is the memory the service holds more while
// they wait, per reader, printed beside the answer's size, which a list built whole holds per
// reader until the reader takes it (goal: a small part of it; a list built whole held more than
// the answer, its JSON document and its text together).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
using ht::bench::round_trip;

constexpr int kReaders = 20;

// The resident memory of this process in bytes, with the allocator's free pages given back
// first, so that only what is held counts.
long resident_bytes() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6)) * 1024;
  }
  return 0;
}

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& token, const std::string& body = {}) {
  return method + " " + target + " HTTP/1.1\r\n" + host + "Authorization: Bearer " + token +
         "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool fill(std::uint16_t port, const std::string& host, const std::string& token) {
  // Settings: 7,000 keys of 1,100 bytes, in batches under the 2 MB body limit.
  for (int batch = 0; batch < 7; ++batch) {
    std::string body = R"({"deviceId":"bench","entries":[)";
    for (int i = 0; i < 1000; ++i) {
      if (i > 0) body += ',';
      body += R"({"key":"ht.bench.)" + std::to_string(batch * 1000 + i) + R"(","value":")" +
              std::string(1100, 'v') + R"("})";
    }
    body += "]}";
    const auto answer = round_trip(port, request("PUT", "/user-state", host, token, body));
    if (!answer || !answer->starts_with("HTTP/1.1 200")) return false;
  }
  // Scripts: 90 of 85,000 bytes.
  for (int i = 0; i < 90; ++i) {
    const auto body = R"({"name":"Bench )" + std::to_string(i) + R"(","source":")" +
                      std::string(85'000, ' ') + R"("})";
    const auto answer = round_trip(port, request("POST", "/bots", host, token, body));
    if (!answer || !answer->starts_with("HTTP/1.1 200")) return false;
  }
  return true;
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ht-list-memory-bench-" + std::to_string(std::random_device{}()));
  int status = 0;
  {
    ht::Runtime runtime(2);
    ht::service::ServiceOptions options;
    options.data_dir = dir;
    options.dev_credential = "bench-credential";
    ht::service::Service service(runtime.context(), ht::system_clock(), options);
    if (!service.start().ok()) {
      std::fprintf(stderr, "list memory: the service did not start\n");
      return 1;
    }
    const auto port = service.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string credential = R"({"credential":"bench-credential"})";
    const auto signed_in = round_trip(
        port, "POST /auth/google HTTP/1.1\r\n" + host +
                  "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(credential.size()) + "\r\n\r\n" + credential);
    const auto at = signed_in ? signed_in->find("\"token\":\"") : std::string::npos;
    if (at == std::string::npos) {
      std::fprintf(stderr, "list memory: no token\n");
      return 1;
    }
    const auto token = signed_in->substr(at + 9, 64);
    if (!fill(port, host, token)) {
      std::fprintf(stderr, "list memory: the account could not be filled\n");
      return 1;
    }
    for (const std::string target : {"/user-state?deviceId=reader", "/bots"}) {
      const auto get = request("GET", target, host, token);
      const auto whole = round_trip(port, get);
      if (!whole || !whole->starts_with("HTTP/1.1 200")) {
        std::printf("list memory: GET %s went unanswered\n", target.c_str());
        status = 1;
        continue;
      }
      const auto before = resident_bytes();
      std::vector<int> readers;
      for (int i = 0; i < kReaders; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) continue;
        if (send(fd, get.data(), get.size(), MSG_NOSIGNAL) > 0) readers.push_back(fd);
      }
      // Long enough for the service to fill every socket's buffers and wait on them.
      std::this_thread::sleep_for(2s);
      const auto during = resident_bytes();
      for (const int fd : readers) close(fd);
      const double answer_mb = static_cast<double>(whole->size()) / 1e6;
      const double per_reader_mb =
          static_cast<double>(during - before) / 1e6 / static_cast<double>(readers.size());
      std::printf(
          "list memory: GET %-28s answer %.2f MB  held per stalled reader %.3f MB  (%.1f%% of the "
          "answer; %zu readers)\n",
          target.c_str(), answer_mb, per_reader_mb, 100 * per_reader_mb / answer_mb,
          readers.size());
    }
    service.stop();
    runtime.shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
