#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

#include "ipc/dispatcher.h"

namespace ht::ipc::catalogue_test {
namespace {

TEST(Catalogue, HoldsTheFiftyThreeCommandsWithTheirKinds) {
  const auto& entries = application_commands().entries();
  ASSERT_EQ(entries.size(), 53u);
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& e : entries) {
    names.insert(e.name);
    if (e.exec == Exec::sync) ++sync;
    // Names are lower case with underscores, 5 to 25 characters, none of 22 or 23.
    EXPECT_TRUE(e.name.size() >= 5 && e.name.size() <= 25 && e.name.size() != 22 &&
                e.name.size() != 23)
        << e.name;
    EXPECT_EQ(e.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
    EXPECT_EQ(application_commands().find(e.name), &e);
  }
  EXPECT_EQ(names.size(), 53u);
  EXPECT_EQ(sync, 30);
}

TEST(Catalogue, ParametersAreListedInExtractionOrder) {
  const auto* place = application_commands().find("place_order");
  ASSERT_NE(place, nullptr);
  std::string listed;
  for (const auto& p : place->params)
    listed += std::string(p.key) + ":" + std::string(p.kind) + " ";
  EXPECT_EQ(listed,
            "app:app state:state symbol:string side:string orderType:string price:opt. f64 "
            "qty:f64 sl:opt. f64 tp:opt. f64 tps:opt. TpLegInput list qtyStep:f64 priceTick:f64 "
            "currentPositionUsd:f64 markPrice:opt. f64 venue:opt. string refPrice:opt. f64 ");
}

// Every command of the application has its body: a command added to the catalogue without a
// line in ipc/mod.cpp would be found by no call and fails here.
TEST(Catalogue, EveryCommandOfTheApplicationHasItsBody) {
  std::vector<std::string_view> missing;
  for (const auto& e : application_commands().entries()) {
    if (!e.run) missing.push_back(e.name);
  }
  EXPECT_EQ(missing, std::vector<std::string_view>{});
}

}  // namespace
}  // namespace ht::ipc::catalogue_test
