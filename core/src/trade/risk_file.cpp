#include "trade/risk_file.h"

#include <fmt/format.h>

#include "app/app_handle.h"
#include "app/durable_file.h"
#include "trade/file_json.h"

namespace ht {
namespace {

void append_optional(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    fmt::format_to(std::back_inserter(out), "{}", *value);
  } else {
    out += "null";
  }
}

// Reads an integer member that may be null or absent.
bool optional_u64(FileJsonReader& in, std::optional<std::uint64_t>& out) {
  if (in.null_here()) {
    out.reset();
    return true;
  }
  std::uint64_t value = 0;
  if (!in.u64(value)) return false;
  out = value;
  return true;
}

bool read_config(FileJsonReader& in, RiskConfig& config) {
  static constexpr std::string_view kKeys[] = {
      "require_sl",       "max_position_usd", "daily_loss_limit_usd", "max_orders_per_sec",
      "tilt_loss_streak", "tilt_window_min",  "tilt_lock_min"};
  unsigned seen = 0;
  return in.fields(kKeys, seen, 2, [&](std::size_t field) {
    switch (field) {
      case 0:
        return in.boolean(config.require_sl);
      case 1:
        return in.f64(config.max_position_usd);
      case 2:
        return in.f64(config.daily_loss_limit_usd);
      case 3:
        return in.u32(config.max_orders_per_sec);
      case 4:
        return in.u32(config.tilt_loss_streak);
      case 5:
        return in.u32(config.tilt_window_min);
      default:
        return in.u32(config.tilt_lock_min);
    }
  }) && in.require(kKeys, seen, {0, 1, 2, 3});
}

}  // namespace

std::filesystem::path risk_state_path(const AppHandle& app) {
  return app.app_data_dir().value_or(std::filesystem::path(".")) / "risk_state.json";
}

std::string risk_state_text(const RiskState& state) {
  const auto& c = state.config;
  std::string out = "{\n  \"config\": {\n    \"require_sl\": ";
  out += c.require_sl ? "true" : "false";
  out += ",\n    \"max_position_usd\": ";
  append_file_number(out, c.max_position_usd);
  out += ",\n    \"daily_loss_limit_usd\": ";
  append_file_number(out, c.daily_loss_limit_usd);
  fmt::format_to(std::back_inserter(out),
                 ",\n    \"max_orders_per_sec\": {},\n    \"tilt_loss_streak\": {},\n"
                 "    \"tilt_window_min\": {},\n    \"tilt_lock_min\": {}\n  }},\n",
                 c.max_orders_per_sec, c.tilt_loss_streak, c.tilt_window_min, c.tilt_lock_min);
  out += "  \"realized_loss_today_usd\": ";
  append_file_number(out, state.realized_loss_today_usd);
  out += ",\n  \"loss_day_index\": ";
  append_optional(out, state.loss_day_index);
  out += ",\n  \"locked_until_ms\": ";
  append_optional(out, state.locked_until_ms);
  out += ",\n  \"tilt_locked_until_ms\": ";
  append_optional(out, state.tilt_locked_until_ms);
  out += ",\n  \"recent_loss_ts_ms\": ";
  if (state.recent_loss_ts_ms.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < state.recent_loss_ts_ms.size(); ++i) {
      fmt::format_to(std::back_inserter(out), "{}\n    {}", i == 0 ? "" : ",",
                     state.recent_loss_ts_ms[i]);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

Result<RiskState> parse_risk_state(std::string_view text) {
  enum Key { kConfig, kLoss, kDay, kLocked, kTilt, kLosses };
  static constexpr std::string_view kKeys[] = {
      "config",          "realized_loss_today_usd", "loss_day_index",
      "locked_until_ms", "tilt_locked_until_ms",    "recent_loss_ts_ms"};
  FileJsonReader in(text);
  RiskState state;
  unsigned seen = 0;
  const bool read = in.fields(kKeys, seen, 1, [&](std::size_t field) {
    switch (field) {
      case kConfig:
        return read_config(in, state.config);
      case kLoss:
        return in.f64(state.realized_loss_today_usd);
      case kDay:
        return optional_u64(in, state.loss_day_index);
      case kLocked:
        return optional_u64(in, state.locked_until_ms);
      case kTilt:
        return optional_u64(in, state.tilt_locked_until_ms);
      default:
        return in.array([&] {
          std::uint64_t t = 0;
          if (!in.u64(t)) return false;
          state.recent_loss_ts_ms.push_back(t);
          return true;
        });
    }
  });
  if (!read || !in.finish() || !in.require(kKeys, seen, {kConfig, kLoss})) {
    return fail(in.error_message());
  }
  return state;
}

RiskState load_risk_state(const std::filesystem::path& path) {
  std::error_code error;
  const auto text = read_file(path, error);
  if (!text && error == std::errc::no_such_file_or_directory) return RiskState{};
  if (text) {
    if (auto parsed = parse_risk_state(*text)) return std::move(*parsed);
  }
  RiskState refused;
  refused.locked_until_ms = kEndlessLock;
  return refused;
}

Status save_risk_state(const RiskState& state, const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
      return fail("could not create " + path.parent_path().filename().string() + ": " +
                  error.message());
    }
  }
  return replace_file(path, std::filesystem::path(path).replace_extension("json.tmp"),
                      risk_state_text(state));
}

}  // namespace ht
