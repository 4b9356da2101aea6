// Writes screenshots of the window for review: collapsed with the latest card, expanded
// with the history list, and collapsed again during a transfer, into a folder
// (build/test-output/ by default). Run under an X server (bench/screenshots.sh runs it
// under Xvfb at each screen size); needs ImageMagick's `import`.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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

bool shoot(bridge::TkCalls& tk, const std::filesystem::path& file) {
  tk.call({"update"});
  const std::string command =
      "import -window " + tk.call({"winfo", "id", "."}) + " " + file.string() + " >/dev/null 2>&1";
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
    seed.add(record("a", "processing", "Table"));
    seed.add(record("b", "failed", "Lamp"));
    seed.add(record("c", "completed", "Medieval Wooden Chair"));
    auto long_error = record("d", "failed", "Стул на кухню с подлокотниками");
    long_error["error"] = "Roblox rejected the model: the mesh has too many triangles for an asset of this kind";
    seed.add(long_error);
    seed.add(record("e", "completed", "A model with a name far too long to show whole"));
  }
  int failures = 0;
  {
    bridge::BridgeService state(bridge::Settings{}, history);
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
    state.history().add(record("f", "processing", "Castle Gate"));
    state.uploads().session_ids().add("f");
    gui.post_upload_event();
    gui.post_transfer_progress({1536 * 1024, 4096 * 1024});
    tk.process_pending_events();
    failures += !shoot(tk, folder / (prefix + "-transfer.png"));
  }
  std::filesystem::remove_all(scratch);
  return failures == 0 ? 0 : 1;
}
