// The service on loopback with a temporary data folder, its venues the stand-in exchanges, a
// clock the test moves, and the requests a signed-in page makes: what the route tests share.

#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "service/service.h"
#include "testbed/testbed.h"
#include "testbed/wait.h"

namespace ht::service {

// The requests a test sends the service through its fixture's own `send` (each fixture picks its
// client, time-out and what every answer must never carry), and `call`, the one way the route
// tests send a JSON body and read the JSON answered with the status they expect.
class ServiceRequests {
 public:
  virtual ~ServiceRequests() = default;

 protected:
  virtual net::HttpResponse send(const std::string& method, const std::string& target,
                                 const std::string& token, std::string body = {}) = 0;

  boost::json::value call(const std::string& method, const std::string& target,
                          const std::string& token, const boost::json::value& body = nullptr,
                          int status = 200) {
    auto r = send(method, target, token, body.is_null() ? "" : boost::json::serialize(body));
    EXPECT_EQ(r.status, status) << method << " " << target << ": " << r.body;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(r.body, ec);
    EXPECT_FALSE(ec) << r.body;
    return parsed;
  }
};

class ServiceOnStandIns : public testing::Test, protected ServiceRequests {
 protected:
  static constexpr std::int64_t kStart = 1'700'000'000'000;

  explicit ServiceOnStandIns(testbed::TestbedOptions options = {})
      : testbed_(runtime_.context(), clock_, std::move(options)) {}

  void SetUp() override {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() /
           ("ht-service-test-" + std::to_string(random()) + std::to_string(random()));
    auto client = net::HttpClient::make(runtime_.context());
    ASSERT_TRUE(client.ok());
    http_.emplace(std::move(*client));
    ASSERT_TRUE(testbed_.start().ok());
    start();
  }

  void TearDown() override {
    service_.reset();
    testbed_.stop();
    runtime_.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts the service (again) on the same data folder.
  void start() {
    ServiceOptions options;
    options.data_dir = dir_;
    options.dev_credential = "dev-secret";
    options.admin_logins = admin_logins_;
    options.storage = storage_;
    EXPECT_TRUE(options.endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    service_ = std::make_unique<Service>(runtime_.context(), clock_, options);
    ASSERT_TRUE(service_->start().ok());
  }

  net::HttpResponse send(const std::string& method, const std::string& target,
                         const std::string& token, std::string body = {}) override {
    net::HttpHeaders headers{{"Content-Type", "application/json"}};
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request({method, service_->origin() + target, std::move(headers), std::move(body),
                    std::chrono::seconds(5)},
                   reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer to " << method << " " << target << ": "
                    << (got ? got->error() : "the client never called back");
      return {};
    }
    return std::move(got->value());
  }

  // What a stand-in venue itself answers on a public route of the endpoint table's `origin_name`.
  boost::json::value venue_json(std::string_view origin_name, const std::string& path_and_query) {
    EndpointTable endpoints = EndpointTable::defaults();
    EXPECT_TRUE(endpoints.apply_overrides(testbed_.endpoints_json()).ok());
    testbed::Catch<net::NetResult<net::HttpResponse>> reply;
    http_->request(
        {"GET", endpoints.origin(origin_name) + path_and_query, {}, {}, std::chrono::seconds(5)},
        reply.callback());
    auto got = reply.wait();
    if (!got || !got->ok()) {
      ADD_FAILURE() << "no answer from the venue to " << path_and_query;
      return nullptr;
    }
    boost::system::error_code ec;
    auto body = boost::json::parse((*got)->body, ec);
    return ec ? boost::json::value(nullptr) : body;
  }

  // The development account's token.
  std::string dev_token() {
    const auto r = send("POST", "/auth/google", "", R"({"credential":"dev-secret"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(boost::json::parse(r.body).at("token").as_string());
  }

  // Another account, made through the sign-in form.
  std::string other_token(const std::string& login = "bob") {
    const auto r = [&] {
      testbed::Catch<net::NetResult<net::HttpResponse>> reply;
      http_->request({"POST",
                      service_->origin() + "/login",
                      {{"Content-Type", "application/x-www-form-urlencoded"}},
                      "callback=http%3A%2F%2F127.0.0.1%3A5999%2Fcallback&state=s&action=create&"
                      "login=" +
                          login + "&password=secret1",
                      std::chrono::seconds(5)},
                     reply.callback());
      return std::move(reply.wait()->value());
    }();
    const auto location = std::string(r.header("Location").value_or(""));
    const auto at = location.find("token=");
    EXPECT_NE(at, std::string::npos) << r.status << " " << r.body;
    return location.substr(at + 6, 64);
  }

  std::filesystem::path dir_;
  // The logins the service names administrators.
  std::vector<std::string> admin_logins_;
  StorageCaps storage_{};
  ManualClock clock_{kStart};
  Runtime runtime_{2};
  testbed::Testbed testbed_;
  std::optional<net::HttpClient> http_;
  std::unique_ptr<Service> service_;
};

}  // namespace ht::service
