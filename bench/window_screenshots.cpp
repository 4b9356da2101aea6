// Writes screenshots of the window for review: collapsed with the latest card, expanded
// with the history list, the keyboard's focus ring, each phase of a transfer, and the
// window of a bridge that is not set up (with its tooltip), into a folder
// (build/test-output/ by default); beside them the page of a cancelled sign-in as HTML,
// which bench/screenshots.sh photographs with a browser. Run under an X server
// (bench/screenshots.sh runs it under Xvfb at each screen size and at 192 dpi); needs
// ImageMagick's `import`.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "server/account/callback_error.hpp"
#include "server/account/result_page.hpp"
#include "tests/support/gui_services.hpp"
#include "window/bridge_gui.hpp"

namespace {

nlohmann::ordered_json record(const std::string& id, const std::string& status, const std::string& name) {
  nlohmann::ordered_json r = {{"id", id},         {"displayName", name},      {"createdAt", "2025-03-05T14:07:09"},
                              {"status", status}, {"assetId", nullptr},       {"assetUrl", nullptr},
                              {"error", nullptr}, {"robloxUsername", "ann_1"}};
  if (status == "completed") {
    r["assetId"] = "4242";
    r["assetUrl"] = "https://create.roblox.com/dashboard/creations/store/4242/configure";
  }
  if (status == "failed") r["error"] = "Mesh too large";
  return r;
}

// Lets Tk's own timers run for a while (the tooltip's delay, the bar's animation).
void run_events_for(bridge::TkCalls& tk, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    tk.process_pending_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The window, or the whole screen when `screen` (to take a tooltip in).
bool shoot(bridge::TkCalls& tk, const std::filesystem::path& file, bool screen = false) {
  tk.call({"update"});
  const std::string command =
      "import -window " + (screen ? std::string("root") : tk.call({"winfo", "id", "."})) +
      (screen ? " -crop " + tk.call({"winfo", "screenwidth", "."}) + "x" +
                    std::to_string(std::stoi(tk.call({"winfo", "screenheight", "."})) / 2) + "+0+0"
              : "") +
      " " + file.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "could not write %s (is ImageMagick's import installed?)\n", file.c_str());
    return false;
  }
  std::printf("%s\n", file.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder = argc > 1 ? argv[1] : "build/test-output";
  const std::string prefix = argc > 2 ? argv[2] : "window";
  std::filesystem::create_directories(folder);
  const auto scratch = std::filesystem::temp_directory_path() / ("bridge-screenshots-" + std::to_string(getpid()));
  const auto history = scratch / "upload-history.json";
  {
    bridge::UploadHistory seed(history);
    seed.add(bridge::UploadRecord::from_json(record("a", "processing", "Table")));
    seed.add(bridge::UploadRecord::from_json(record("b", "failed", "Lamp")));
    seed.add(bridge::UploadRecord::from_json(record("c", "completed", "Medieval Wooden Chair")));
    auto long_error = record("d", "failed", "Стул на кухню с подлокотниками");
    long_error["error"] = "Roblox rejected the model: the mesh has too many triangles for an asset of this kind";
    seed.add(bridge::UploadRecord::from_json(long_error));
    seed.add(
        bridge::UploadRecord::from_json(record("e", "completed", "A model with a name far too long to show whole")));
  }
  int failures = 0;
  {
    bridge::Settings settings;
    settings.client_id = "1234567890";
    settings.client_secret = "not-a-secret";
    bridge::BridgeService state(settings, history);
    bridge::BridgeGUI gui(bridge::gui_services(state), bridge::PORT);  // never started: no service runs
    bridge::TkCalls& tk = gui.tk();
    state.uploads().session_ids().add("e");
    gui.post_upload_event();
    tk.process_pending_events();
    failures += !shoot(tk, folder / (prefix + "-collapsed.png"));
    tk.call(bridge::TkCalls::split_list(tk.call({"bind", ".history.toggle.title", "<Button-1>"})));
    failures += !shoot(tk, folder / (prefix + "-expanded.png"));
    tk.call(bridge::TkCalls::split_list(tk.call({"bind", ".history.toggle.title", "<Button-1>"})));
    // A new upload whose model is on its way to Roblox.
    state.history().add(bridge::UploadRecord::from_json(record("f", "processing", "Castle Gate")));
    state.uploads().session_ids().add("f");
    gui.post_upload_event();
    gui.post_upload_started("Castle Gate");
    gui.post_transfer_progress({1536 * 1024, 4096 * 1024});
    tk.process_pending_events();
    failures += !shoot(tk, folder / (prefix + "-transfer.png"));
    gui.post_transfer_progress({1024 * 1024, 4096 * 1024, true});
    tk.process_pending_events();
    failures += !shoot(tk, folder / (prefix + "-sending.png"));
    gui.post_transfer_progress({4096 * 1024, 4096 * 1024, true});
    run_events_for(tk, 300);
    failures += !shoot(tk, folder / (prefix + "-processing.png"));
    // The keyboard: Tab from the window to the latest card's second link.
    tk.call({"focus", "-force", "."});
    for (int i = 0; i < 3; ++i) tk.call({"event", "generate", tk.call({"focus"}), "<Tab>"});
    failures += !shoot(tk, folder / (prefix + "-focus.png"));
  }
  {
    // No OAuth client: the Account row says so, and its tooltip where to set it.
    bridge::BridgeService state(bridge::Settings{}, history);
    bridge::GuiSeams seams = bridge::default_gui_seams();
    seams.settings_file = scratch / "config" / "bridge.env";
    bridge::BridgeGUI gui(bridge::gui_services(state), bridge::PORT, seams);
    bridge::TkCalls& tk = gui.tk();
    tk.call({"wm", "geometry", ".", "+50+50"});
    tk.call({"update"});
    const std::string value = ".status.card.account.value";
    // The pointer onto the row: the tooltip shows beside it.
    tk.call({"event", "generate", value, "<Motion>", "-warp", "1", "-x", "4", "-y", "4"});
    tk.call({"event", "generate", value, "<Enter>", "-x", "4", "-y", "4"});
    run_events_for(tk, 800);
    failures += !shoot(tk, folder / (prefix + "-notsetup.png"), true);
  }
  {
    const auto ended = bridge::callback_error("access_denied", "");
    std::ofstream(folder / (prefix + "-signin-cancelled.html")) << bridge::result_page("error", ended.page_message);
  }
  std::filesystem::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
