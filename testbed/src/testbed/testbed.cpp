#include "testbed/testbed.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace ht::testbed {

Testbed::Testbed(boost::asio::io_context& io, Clock& clock, TestbedOptions options)
    : clock_(clock),
      options_(std::move(options)),
      binance_(std::make_unique<binance::StandIn>(io, clock, faults_, options_.tls)),
      bybit_(std::make_unique<bybit::StandIn>(io, clock, faults_, options_.tls)),
      okx_(std::make_unique<okx::StandIn>(io, clock, faults_, options_.tls)),
      bitget_(std::make_unique<bitget::StandIn>(io, clock, faults_, options_.tls)) {}

Testbed::~Testbed() { stop(); }

Status Testbed::start() {
  if (!options_.recorded_dir.empty()) {
    if (auto loaded = binance_->load_recorded(options_.recorded_dir, options_.pace); !loaded) {
      return loaded;
    }
  }
  if (auto started = binance_->start(); !started) return started;
  if (auto started = bybit_->start(); !started) return started;
  if (auto started = okx_->start(); !started) return started;
  return bitget_->start();
}

void Testbed::stop() {
  binance_->stop();
  bybit_->stop();
  okx_->stop();
  bitget_->stop();
}

std::map<std::string, std::string> Testbed::endpoints() const {
  std::map<std::string, std::string> out;
  for (auto& [name, origin] : binance_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : bybit_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : okx_->endpoints()) out[name] = origin;
  for (auto& [name, origin] : bitget_->endpoints()) out[name] = origin;
  return out;
}

std::string Testbed::endpoints_json() const {
  boost::json::object doc;
  for (const auto& [name, origin] : endpoints()) doc[name] = origin;
  return boost::json::serialize(doc);
}

}  // namespace ht::testbed
