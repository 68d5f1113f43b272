// The service while passwords are checked: p99 of a signed-in "GET /me" on a fresh connection
// with nothing else going on, and while 8 clients sign in over and over (each sign-in an Argon2id
// check), printed side by side with their ratio and the sign-ins answered per second (goal: the
// hashing costs a signed-in request little; while it ran on the I/O threads the median was about
// 100 ms).

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime.h"
#include "net/clock.h"
#include "raw_http.h"
#include "service/service.h"

namespace {

using ht::bench::measure;
using ht::bench::p99_ms;
using ht::bench::round_trip;

std::string form_post(const std::string& host, const std::string& action,
                      const std::string& login) {
  const std::string body =
      "callback=http%3A%2F%2F127.0.0.1%3A5999%2Fcallback&state=s&action=" + action +
      "&login=" + login + "&password=bench-password";
  return "POST /login HTTP/1.1\r\n" + host +
         "Connection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The token of the redirect a sign-in or sign-up answers, or nothing.
std::optional<std::string> token_of(const std::optional<std::string>& answer) {
  if (!answer || !answer->starts_with("HTTP/1.1 303")) return std::nullopt;
  const auto at = answer->find("?token=");
  if (at == std::string::npos) return std::nullopt;
  return answer->substr(at + 7, 64);
}

}  // namespace

int main() {
  constexpr int kRounds = 300;
  constexpr int kClients = 8;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ht-password-load-bench-" + std::to_string(std::random_device{}()));
  int status = 0;
  {
    ht::Runtime runtime(2);
    ht::service::ServiceOptions options;
    options.data_dir = dir;
    ht::service::Service service(runtime.context(), ht::system_clock(), options);
    if (!service.start().ok()) {
      std::fprintf(stderr, "password load: the service did not start\n");
      return 1;
    }
    const auto port = service.port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const auto token = token_of(round_trip(port, form_post(host, "create", "reader")));
    std::vector<std::string> signing_in;
    for (int i = 0; i < kClients && token; ++i) {
      const auto login = "client" + std::to_string(i);
      if (token_of(round_trip(port, form_post(host, "create", login)))) signing_in.push_back(login);
    }
    if (!token || signing_in.size() != kClients) {
      std::fprintf(stderr, "password load: the accounts could not be made\n");
      return 1;
    }
    const std::string me = "GET /me HTTP/1.1\r\n" + host + "Authorization: Bearer " + *token +
                           "\r\nConnection: close\r\n\r\n";

    const auto quiet = measure(port, me, kRounds);
    std::optional<std::vector<double>> loaded;
    std::atomic<bool> stop{false};
    std::atomic<int> sign_ins{0};
    std::atomic<int> refused{0};
    const auto start = std::chrono::steady_clock::now();
    {
      std::vector<std::jthread> clients;
      for (const auto& login : signing_in) {
        clients.emplace_back([&, request = form_post(host, "signin", login)] {
          while (!stop) ++(token_of(round_trip(port, request)) ? sign_ins : refused);
        });
      }
      loaded = measure(port, me, kRounds);
      stop = true;
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!quiet || !loaded) {
      std::printf("password load: GET /me went unanswered %s %d clients signing in\n",
                  quiet ? "while" : "without", kClients);
      status = 1;
    } else {
      const auto a = p99_ms(*quiet);
      const auto b = p99_ms(*loaded);
      std::printf(
          "password load: signed-in GET /me p99  without %.3f ms  with %d clients signing in "
          "%.3f ms  ratio %.2fx  (%.1f sign-ins/s answered, %d refused)\n",
          a, kClients, b, b / a, sign_ins / seconds, refused.load());
    }
    service.stop();
    runtime.shutdown();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
