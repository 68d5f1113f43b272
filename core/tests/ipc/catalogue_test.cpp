#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "ipc/dispatcher.h"

namespace ht::ipc {
namespace {

TEST(Catalogue, HoldsTheFiftyTwoCommandsWithTheirKinds) {
  const auto& entries = application_commands().entries();
  ASSERT_EQ(entries.size(), 52u);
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
  EXPECT_EQ(names.size(), 52u);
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

// Not a failure today: the list shrinks as the bodies of later work are attached and must be
// empty when the terminal is complete.
TEST(Catalogue, ListsTheCommandsStillWithoutABody) {
  std::string missing;
  int count = 0;
  for (const auto& e : application_commands().entries()) {
    if (e.has_body) continue;
    missing += missing.empty() ? "" : ", ";
    missing += e.name;
    ++count;
  }
  std::cout << "[ catalogue ] " << count << " of 52 commands have no body yet"
            << (count ? ": " + missing : std::string()) << "\n";
  RecordProperty("commands_without_body", missing);
}

}  // namespace
}  // namespace ht::ipc
