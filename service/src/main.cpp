// halvern-service: our implementation of the maker's web service on 127.0.0.1. Prints one JSON
// line, {"origin":"http://127.0.0.1:<port>"}, once it listens; runs until SIGINT or SIGTERM.
// The development credential of "/auth/google" comes from HALVERN_SERVICE_DEV_CREDENTIAL, never
// from the command line, where every local user could read it; so does the key of the language
// model behind "/ai/generate" (HALVERN_SERVICE_AI_URL, HALVERN_SERVICE_AI_MODEL and, when the
// model server asks for one, HALVERN_SERVICE_AI_KEY), and so does the token of the Telegram bot
// that sends the users' notes (HALVERN_SERVICE_TELEGRAM_TOKEN).

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/runtime.h"
#include "net/clock.h"
#include "net/endpoints.h"
#include "service/service.h"

namespace {

int usage(const char* problem) {
  std::fprintf(
      stderr,
      "halvern-service: %s\n"
      "usage: halvern-service --data DIR [--port N] [--page-origin ORIGIN]... [--key-file FILE]\n"
      "       [--admin LOGIN]...\n",
      problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ht::service::ServiceOptions options;
  bool page_origin_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--data" && has_value) {
      options.data_dir = argv[++i];
    } else if (arg == "--port" && has_value) {
      const std::string_view text = argv[++i];
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) {
        return usage("--port is a number from 0 to 65535");
      }
      options.port = static_cast<std::uint16_t>(value);
    } else if (arg == "--key-file" && has_value) {
      options.key_file = argv[++i];
    } else if (arg == "--admin" && has_value) {
      options.admin_logins.emplace_back(argv[++i]);
    } else if (arg == "--page-origin" && has_value) {
      if (!page_origin_given) options.page_origins.clear();
      page_origin_given = true;
      options.page_origins.emplace_back(argv[++i]);
    } else {
      return usage("unknown argument");
    }
  }
  if (options.data_dir.empty()) return usage("--data is required");
  auto endpoints = ht::load_endpoints();
  if (!endpoints) {
    std::fprintf(stderr, "halvern-service: %s\n", endpoints.error().c_str());
    return 1;
  }
  options.endpoints = std::move(*endpoints);
  options.scanner = ht::service::ScannerOptions{};
  if (const char* credential = std::getenv("HALVERN_SERVICE_DEV_CREDENTIAL")) {
    options.dev_credential = credential;
  }
  if (const char* url = std::getenv("HALVERN_SERVICE_AI_URL"); url && *url) {
    ht::service::AiOptions ai;
    ai.url = url;
    while (ai.url.ends_with('/')) ai.url.pop_back();
    if (const char* model = std::getenv("HALVERN_SERVICE_AI_MODEL")) ai.model = model;
    if (const char* key = std::getenv("HALVERN_SERVICE_AI_KEY")) ai.key = key;
    options.ai = std::move(ai);
  }
  if (const char* token = std::getenv("HALVERN_SERVICE_TELEGRAM_TOKEN"); token && *token) {
    options.telegram = ht::service::TelegramOptions{token};
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  ht::Runtime runtime(2);
  ht::service::Service service(runtime.context(), ht::system_clock(), options);
  if (auto started = service.start(); !started) {
    std::fprintf(stderr, "halvern-service: %s\n", started.error().c_str());
    return 1;
  }
  const auto line = "{\"origin\":\"" + service.origin() + "\"}\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  service.stop();
  runtime.shutdown();
  return 0;
}
