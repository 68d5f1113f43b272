#include "host/line_host.h"

#include <fmt/format.h>

#include <boost/json.hpp>

#include "app/app_handle.h"
#include "host/line_reader.h"
#include "ipc/dispatcher.h"
#include "wire/json_write.h"

namespace ht {
namespace {

std::string answer_line(const boost::json::value& id, bool ok, const std::string& json_text) {
  return fmt::format(R"({{"id":{},"{}":{}}})", json::to_json(id), ok ? "ok" : "err", json_text);
}

}  // namespace

LineHost::LineHost(AppHandle& app, const ipc::Catalogue& catalogue, Writer write)
    : app_(app), catalogue_(catalogue), write_(std::move(write)) {
  app_.events().set_window_sink([this](const std::string& name, const std::string& payload) {
    this->write(fmt::format(R"({{"event":{},"payload":{}}})", json::to_json(name), payload));
  });
}

void LineHost::write(const std::string& line) {
  std::lock_guard lock(mutex_);
  write_(line);
}

void LineHost::handle(std::string_view line) {
  boost::system::error_code ec;
  auto request = boost::json::parse(line, ec);
  const auto refuse = [&](const boost::json::value& id, std::string_view message) {
    write(answer_line(id, false, json::to_json(message)));
  };
  if (ec) return refuse(nullptr, fmt::format("invalid request: {}", ec.message()));
  if (!request.is_object()) return refuse(nullptr, "invalid request: not a JSON object");
  auto& object = request.as_object();
  const auto* found_id = object.if_contains("id");
  const boost::json::value id = found_id != nullptr ? *found_id : boost::json::value(nullptr);
  const auto* cmd = object.if_contains("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return refuse(id, "invalid request: `cmd` must be a string");
  }
  const std::string name(cmd->get_string());
  boost::json::value args;
  if (auto* given = object.if_contains("args")) args = std::move(*given);

  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  ipc::Reply reply([this, id](bool ok, std::string json_text) {
    std::lock_guard lock(mutex_);
    write_(answer_line(id, ok, json_text));
    --pending_;
    idle_.notify_all();
  });
  if (!ipc::dispatch(catalogue_, ipc::Call{name, std::move(args), &app_, reply})) {
    reply.fail(fmt::format("Command {} not found", name));
  }
}

void LineHost::refuse_too_long() {
  write(answer_line(nullptr, false,
                    json::to_json(fmt::format("invalid request: the line is longer than {} MiB",
                                              kMaxRequestLine / (1024 * 1024)))));
}

void LineHost::wait_until_answered() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace ht
