#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/bots/bot_indicators.h"
#include "service/bots/bot_paper.h"
#include "service/bots/bot_runtime.h"

// The built-ins of a PAPER run: market figures from the closed bars of each timeframe, the
// account and its sizing, and managed entries through the paper broker. Built-ins it does not
// run fail with their name, so a script never trades on a guess.
namespace ht::service {

class PaperHost : public BotHost {
 public:
  // How close behind the nearest pivot zone the others must stack to count as a squeeze, in
  // percent: the chart's default proximity.
  static constexpr double kSqueezeBandPct = 0.7;

  explicit PaperHost(double balance) : balance_(balance) {}

  // The market as of `now_ms`: closed bars per timeframe ("M1", "M15", "H1", ...), oldest first.
  void set_market(std::map<std::string, std::vector<Bar>, std::less<>> bars, std::int64_t now_ms);
  // The symbol's last print as of `now_ms`: the price from now on, until the next one.
  void set_print(double price, std::int64_t now_ms);
  // While set, entries are refused with this reason (the run's feed is silent); stops, targets
  // and the script's own exits go on.
  void pause_entries(std::optional<std::string> reason) { paused_ = std::move(reason); }
  // The last print is stale (its feed went silent): the closed bars give the price again.
  void forget_print() { last_print_.reset(); }
  PaperBroker& broker() { return broker_; }
  // The closed bars held for a timeframe; empty when none.
  const std::vector<Bar>& bars(std::string_view tf) const;

  Result<Value> call(std::string_view name, const std::vector<Value>& args,
                     const std::optional<std::string>& text) override;
  // An entry order built-in as the broker's order; nothing for any other name.
  Result<std::optional<ManagedEntry>> entry_order(std::string_view name,
                                                  const std::vector<Value>& args) const;
  const std::optional<std::string>& entries_paused() const { return paused_; }
  double price() const;
  std::int64_t now_ms() const { return now_ms_; }

  // What the script set up and said.
  const std::string& bar_timeframe() const { return bar_tf_; }
  std::optional<double> timer_seconds() const { return timer_; }
  std::vector<std::string> take_logs();
  std::vector<PaperFill> take_fills();

 private:
  Result<const std::vector<Bar>*> series(const Value& tf) const;
  Result<Value> place(const ManagedEntry& order);
  Result<std::optional<Value>> market_figure(std::string_view name,
                                             const std::vector<Value>& args) const;
  Result<std::optional<Value>> structural_figure(std::string_view name,
                                                 const std::vector<Value>& args) const;

  double balance_;
  std::map<std::string, std::vector<Bar>, std::less<>> bars_;
  std::int64_t now_ms_ = 0;
  std::optional<double> last_print_;
  std::optional<std::string> paused_;
  PaperBroker broker_;
  std::string bar_tf_ = "M1";
  std::optional<double> timer_;
  std::vector<std::string> logs_;
  std::vector<PaperFill> fills_;
};

}  // namespace ht::service
