#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/log.h"

namespace ht::endpoints_test {
namespace {

TEST(EndpointOrigins, AcceptSecureOriginsAndPlainOnlyOnLoopback) {
  struct Case {
    const char* url;
    const char* origin;  // null when refused
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/", "https://api.example.com"},
      {"wss://stream.example.com:9443", "wss://stream.example.com:9443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"ws://localhost:1234", "ws://localhost:1234"},
      {"http://[::1]:80", "http://[::1]:80"},
      {"http://api.example.com", nullptr},
      {"ws://10.0.0.1:80", nullptr},
      {"http://127.0.0.1.example.com", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"https://user:pw@api.example.com", nullptr},
      {"https://api.example.com/v1", nullptr},
      {"https://api.example.com?x=1", nullptr},
      {"api.example.com", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto origin = checked_origin(c.url);
    if (c.origin == nullptr) {
      EXPECT_FALSE(origin.ok()) << c.url;
    } else {
      ASSERT_TRUE(origin.ok()) << c.url << ": " << origin.error();
      EXPECT_EQ(*origin, c.origin);
    }
  }
}

TEST(EndpointTable, OverridesReplaceOnlyNamedEntriesOrNothing) {
  auto table = EndpointTable::defaults();
  auto changed = table.apply_overrides(R"({"service.api":"http://127.0.0.1:4000/"})");
  ASSERT_TRUE(changed.ok()) << changed.error();
  EXPECT_EQ(*changed, std::vector<std::string>{"service.api"});
  EXPECT_EQ(table.origin(endpoint::service_api), "http://127.0.0.1:4000");
  EXPECT_EQ(table.origin(endpoint::binance_futures_rest), "https://fapi.binance.com");

  // One bad entry refuses the whole file, so a half-applied table never runs.
  const auto refused = table.apply_overrides(
      R"({"binance.spot.rest":"http://127.0.0.1:1","update":"http://updates.example.com"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("update"), std::string::npos);
  EXPECT_EQ(table.origin(endpoint::binance_spot_rest), "https://api.binance.com");

  EXPECT_FALSE(table.apply_overrides(R"({"nope":"https://x.example.com"})").ok());
  EXPECT_FALSE(table.apply_overrides(R"({"update":5})").ok());
  EXPECT_FALSE(table.apply_overrides("[1]").ok());
}

TEST(EndpointTable, LoadsTheFileNamedByTheEnvironmentAndWarnsOnce) {
  const auto path = std::filesystem::temp_directory_path() / "ht_endpoints_test.json";
  std::ofstream(path)
      << R"({"service.api":"http://127.0.0.1:4100","update":"http://127.0.0.1:4101"})";
  setenv("HT_ENDPOINTS", path.c_str(), 1);
  log::install_stderr_sink();
  testing::internal::CaptureStderr();
  const auto table = load_endpoints();
  const auto err = testing::internal::GetCapturedStderr();
  unsetenv("HT_ENDPOINTS");
  std::filesystem::remove(path);
  ASSERT_TRUE(table.ok()) << table.error();
  EXPECT_EQ(table->origin(endpoint::update), "http://127.0.0.1:4101");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("service.api=http://127.0.0.1:4100"), std::string::npos) << err;
  EXPECT_NE(err.find("update=http://127.0.0.1:4101"), std::string::npos) << err;
}

TEST(EndpointTable, EveryDefaultIsASecureOriginOfTheRealVenues) {
  const auto table = EndpointTable::defaults();
  const char* const venues[] = {"binance.futures.rest",
                                "binance.futures.ws",
                                "binance.futures.testnet.rest",
                                "binance.futures.testnet.ws",
                                "binance.spot.rest",
                                "binance.spot.ws",
                                "binance.spot.testnet.rest",
                                "binance.spot.testnet.ws",
                                "okx.rest",
                                "okx.ws",
                                "okx.demo.rest",
                                "okx.demo.ws",
                                "bybit.rest",
                                "bybit.ws",
                                "bybit.demo.rest",
                                "bybit.demo.ws",
                                "bitget.rest",
                                "bitget.ws",
                                "bitget.demo.rest",
                                "bitget.demo.ws"};
  for (const char* name : venues) {
    ASSERT_TRUE(table.entries().contains(name)) << name;
  }
  for (const auto& [name, origin] : table.entries()) {
    const auto checked = checked_origin(origin);
    ASSERT_TRUE(checked.ok()) << name << ": " << checked.error();
    EXPECT_EQ(*checked, origin) << name;
    const bool websocket = name.ends_with(".ws");
    EXPECT_TRUE(origin.starts_with(websocket ? "wss://" : "https://")) << name;
  }
  // The clients tell a test network by its REST host.
  EXPECT_NE(table.origin(endpoint::binance_futures_testnet_rest).find("testnet"),
            std::string::npos);
  EXPECT_NE(table.origin(endpoint::binance_spot_testnet_rest).find("testnet"), std::string::npos);
  EXPECT_EQ(table.origin(endpoint::binance_futures_rest).find("testnet"), std::string::npos);
}

}  // namespace
}  // namespace ht::endpoints_test
