// The fake Roblox as a program of its own, so the real bridge (and a browser) can be
// run against it by hand. Prints its origin and the CA file to trust, then serves
// until it is stopped.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "server/outbound/http_client.hpp"
#include "server/platform/user_folders.hpp"
#include "tests/support/fake_roblox.hpp"

int main(int argc, char** argv) {
  bridge::testing::FakeRobloxOptions options;
  std::string ca_copy;
  std::string models_folder;
  std::string static_token;
  std::optional<std::string> moderation;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port")
      options.port = static_cast<unsigned short>(std::stoi(value));
    else if (flag == "--client-id")
      options.client_id = value;
    else if (flag == "--client-secret")
      options.client_secret = value;
    else if (flag == "--token-seconds")
      options.access_token_seconds = std::stoi(value);
    else if (flag == "--ca-file")
      ca_copy = value;
    else if (flag == "--models")
      models_folder = value;
    else if (flag == "--static-token")
      static_token = value;
    else if (flag == "--moderation")
      moderation = value;
    else {
      std::cerr
          << "usage: fake-roblox [--port N] [--client-id ID] [--client-secret S] [--token-seconds N] [--ca-file PATH]"
             " [--models FOLDER] [--static-token TOKEN] [--moderation STATE]\n(an empty --client-secret registers the "
             "app as a public "
             "client)\n";
      return 2;
    }
  }
  bridge::init_http_client_library();
#if !defined(_WIN32)
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's thread starts
#endif

  bridge::testing::FakeRoblox roblox(options);
  // Every file of the models folder is served at /models/<name>.
  if (!models_folder.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(models_folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      roblox.add_download("/models/" + entry.path().filename().string(), std::move(bytes));
    }
  }
  if (!static_token.empty()) roblox.issue_access_token(static_token);
  if (moderation) {
    bridge::testing::OperationPlan plan;
    plan.moderation = *moderation;
    roblox.set_plan(plan);
  }
  std::string ca_file = roblox.ca_file();
  if (!ca_copy.empty()) {
    std::filesystem::copy_file(bridge::path_from_utf8(ca_file), bridge::path_from_utf8(ca_copy),
                               std::filesystem::copy_options::overwrite_existing);
    ca_file = ca_copy;
  }
  std::cout << "origin " << roblox.origin() << "\nca-file " << ca_file << "\nclient-id " << options.client_id
            << std::endl;
#if defined(_WIN32)
  // Ended by whoever started it (Ctrl+C or the process being ended).
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#else
  int received = 0;
  sigwait(&signals, &received);
  return 0;
#endif
}
