#include "ipc/deep_link.h"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "app/app_handle.h"
#include "wire/json_write.h"

namespace ht::ipc {
namespace {

std::optional<std::string> normalised(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  boost::urls::url url(*parsed);
  std::string scheme(url.scheme());
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  url.set_scheme(scheme);
  return std::string(url.buffer());
}

}  // namespace

std::optional<std::string> link_from_arguments(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& schemes) {
  if (argv.size() != 2) return std::nullopt;
  auto link = normalised(argv[1]);
  if (!link) return std::nullopt;
  const std::string scheme = link->substr(0, link->find(':'));
  for (const auto& accepted : schemes) {
    if (scheme == accepted) return link;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> parse_url_list(std::string_view payload) {
  boost::system::error_code ec;
  // Trailing white space after the array is allowed; anything else after it is not.
  const auto value = boost::json::parse(payload, ec);
  if (ec || !value.is_array()) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& element : value.get_array()) {
    if (!element.is_string()) return std::nullopt;
    auto url = normalised(element.get_string());
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

void notify_new_url(AppHandle& app, const std::string& url) {
  (void)app.events().emit(kNewUrlNotification, json::to_json(std::vector<std::string>{url}));
}

void install_deep_link_forwarder(AppHandle& app) {
  app.events().listen(std::string(kNewUrlNotification), [&app](const std::string& payload) {
    auto urls = parse_url_list(payload);
    if (!urls) return;
    // A failed emission is ignored, as for every emitter of the core.
    (void)app.events().emit("deep-link", json::to_json(*urls));
  });
}

}  // namespace ht::ipc
