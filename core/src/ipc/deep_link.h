#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ht {
class AppHandle;
}

namespace ht::ipc {

// The internal notification of a new link, which only the forwarder listens to.
inline constexpr std::string_view kNewUrlNotification = "deep-link://new-url";

// The link a start of the program carries: only an argument list of exactly the program path and
// one argument that parses as a URL of one of the schemes. The link comes back normalised (the
// scheme in lower case, the rest as written).
std::optional<std::string> link_from_arguments(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& schemes);

// The notification's payload, a JSON array of URLs, as normalised URL texts; none when the text
// is not such an array or any element is not a URL.
std::optional<std::vector<std::string>> parse_url_list(std::string_view payload);

// Announces an accepted link to the forwarder (and to the windows) as "deep-link://new-url".
void notify_new_url(AppHandle& app, const std::string& url);

// The setup step's forwarder: every "deep-link://new-url" notification becomes the event
// `deep-link` with the list of URLs, to every window.
void install_deep_link_forwarder(AppHandle& app);

}  // namespace ht::ipc
