// The structural built-ins against the table of cases the chart's studies are checked against
// (ui/packages/chart/src/studies/structureCases.test.ts): the same candles give the same levels,
// pivot zones and accumulation boxes on both sides.

#include "service/bots/bot_structures.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>

#include "service/bots/bot_compile.h"
#include "service/bots/bot_paper_host.h"

namespace ht::service {
namespace {

namespace json = boost::json;

const json::value& cases() {
  static const json::value table = [] {
    std::ifstream in(HT_STRUCTURE_CASES);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
  }();
  return table;
}

std::vector<Bar> candles(const json::value& name) {
  std::vector<Bar> bars;
  for (const auto& row : cases().at("candles").at(name.as_string()).as_array()) {
    const auto& r = row.as_array();
    Bar b{r[1].to_number<double>(), r[2].to_number<double>(), r[3].to_number<double>(),
          r[4].to_number<double>(), 10};
    b.time = r[0].to_number<std::int64_t>();
    bars.push_back(b);
  }
  return bars;
}

// Equal shapes, numbers to a relative 1e-9 (the pages and the service add in the same order, but
// the table keeps its numbers as decimal text).
std::string mismatch(const json::value& actual, const json::value& expected,
                     const std::string& path = "") {
  if (expected.is_number() && actual.is_number()) {
    const double a = actual.to_number<double>();
    const double e = expected.to_number<double>();
    if (std::fabs(a - e) <= 1e-9 * std::max(1.0, std::fabs(e))) return "";
  } else if (expected.is_array() && actual.is_array()) {
    const auto& a = actual.as_array();
    const auto& e = expected.as_array();
    if (a.size() == e.size()) {
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (auto m = mismatch(a[i], e[i], path + "[" + std::to_string(i) + "]"); !m.empty()) {
          return m;
        }
      }
      return "";
    }
  } else if (expected.is_object() && actual.is_object()) {
    for (const auto& [key, value] : expected.as_object()) {
      const auto* got = actual.as_object().if_contains(key);
      if (!got) return path + "." + std::string(key) + " is missing";
      if (auto m = mismatch(*got, value, path + "." + std::string(key)); !m.empty()) return m;
    }
    return "";
  } else if (actual == expected) {
    return "";
  }
  return path + ": " + json::serialize(actual) + " where the chart has " +
         json::serialize(expected);
}

std::vector<SwingLevel> levels_of(const json::value& source) {
  return swing_levels(candles(source.at("candles")), source.at("pivotLen").to_number<int>());
}

TEST(StructuralStudies, LevelsMatchTheChart) {
  for (const auto& c : cases().at("levels").as_array()) {
    json::array got;
    for (const auto& l : levels_of(c)) {
      got.push_back({{"price", l.price},
                     {"touches", l.touches},
                     {"type", l.resistance ? "resistance" : "support"},
                     {"firstTime", l.first_time},
                     {"lastTime", l.last_time}});
    }
    EXPECT_EQ(mismatch(got, c.at("levels")), "")
        << json::serialize(c.at("candles")) << c.at("pivotLen");
  }
}

TEST(StructuralStudies, NearestLevelSelectionMatchesTheChart) {
  const auto& selection = cases().at("selection");
  std::vector<TimeframeLevels> by_tf;
  // The table names the timeframes it fills; they are scanned strongest first, as the chart does.
  for (const auto& t : level_timeframes()) {
    if (const auto* source = selection.at("sources").as_object().if_contains(t.tf)) {
      by_tf.push_back({t.tf, levels_of(*source)});
    }
  }
  for (const auto& c : selection.at("cases").as_array()) {
    json::array got;
    for (const auto& l : select_nearest_levels(by_tf, c.at("price").to_number<double>())) {
      got.push_back({{"tf", l.tf},
                     {"price", l.level.price},
                     {"dir", l.above ? "above" : "below"},
                     {"key", l.key},
                     {"mirror", l.mirror()}});
    }
    EXPECT_EQ(mismatch(got, c.at("selected")), "") << c.at("price");
  }
}

TEST(StructuralStudies, PivotZonesAndSetupsMatchTheChart) {
  for (const auto& c : cases().at("zones").as_array()) {
    const auto bars = candles(c.at("candles"));
    const auto zones = pivot_zones(bars);
    json::array got;
    for (const auto& z : zones) {
      got.push_back({{"type", z.resistance ? "resistance" : "support"},
                     {"price", z.price},
                     {"top", z.top},
                     {"btm", z.bottom},
                     {"startIdx", z.start}});
    }
    EXPECT_EQ(mismatch(got, c.at("zones")), "") << c.at("candles");
    json::array setups;
    for (const auto& s : pivot_setups(zones, bars.back().close, 0.7)) {
      json::array cluster;
      for (const auto& z : s.cluster) cluster.push_back(z.price);
      setups.push_back({{"side", s.long_side ? "LONG" : "SHORT"}, {"cluster", cluster}});
    }
    EXPECT_EQ(mismatch(setups, c.at("setups")), "") << c.at("candles");
  }
}

TEST(StructuralStudies, AccumulationBoxesMatchTheChart) {
  for (const auto& c : cases().at("boxes").as_array()) {
    json::array got;
    for (const auto& b : accum_boxes(candles(c.at("candles")))) {
      got.push_back({{"top", b.top},
                     {"bottom", b.bottom},
                     {"startIdx", b.start},
                     {"endIdx", b.end},
                     {"exitIdx", b.exit},
                     {"active", b.active},
                     {"breakout", !b.breakout_up   ? json::value(nullptr)
                                  : *b.breakout_up ? json::value("up")
                                                   : json::value("down")}});
    }
    EXPECT_EQ(mismatch(got, c.at("boxes")), "") << c.at("candles");
  }
}

// The zones and boxes as a script reads them, on the same candles.
TEST(StructuralStudies, ScriptsReadTheZonesAndBoxesOfTheirBars) {
  const struct {
    const char* squeeze_bars;
    const char* squeeze;
    const char* box_bars;
    const char* box;
  } cases[] = {
      // Two untouched tops stacked above the corridor's last close: a squeeze to break upward.
      {"corridorLive", "squeeze UP 2 1", "corridorBreakout", "box 102.76 99.25 63 0"},
      {"corridorFalling", "squeeze DOWN 2 1", "corridorLive", "box 102.72 99.18 72 1"},
      {"corridorBreakout", "squeeze NONE 0 0", "swingsUp", "box 0 0 0 0"},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<CompiledScript>(
        compile_script("strategy \"T\"\n\nOnBarClose():\n"
                       "    let z = GetSqueezeZones()\n"
                       "    Log(\"squeeze\", z.dir, z.pivots, z.low < z.high)\n"
                       "    let b = GetAccumBoxes(H4)\n"
                       "    Log(\"box\", b.top, b.bottom, b.bars, b.active)\n"));
    ASSERT_TRUE(script->errors.empty()) << script->errors.front().message;
    PaperHost host(10'000);
    host.set_market(
        {{"M1", candles(json::value(c.squeeze_bars))}, {"H4", candles(json::value(c.box_bars))}},
        1'700'000'000'000);
    BotRun run(script, {});
    const auto fired = run.fire("OnBarClose", std::nullopt, host);
    ASSERT_TRUE(fired.ok()) << fired.error();
    EXPECT_EQ(host.take_logs(), (std::vector<std::string>{c.squeeze, c.box})) << c.squeeze_bars;
  }
}

}  // namespace
}  // namespace ht::service
