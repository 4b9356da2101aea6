// Memory of the window over a long session with the history open: another thread
// adds an upload every 2 s and completes it, the user deletes a card every 10 s, the
// history holds 200 records throughout. Prints the resident memory every minute and
// the slope of a least-squares line through the samples after the first two minutes,
// against the growth of the same run's first two minutes as the reference.
// Usage: window_soak [minutes] [upload-ms] [delete-ms]   (run under an X server)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tcl.h>

#include "tests/support/gui_services.hpp"
#include "window/bridge_gui.hpp"

namespace {
using Clock = std::chrono::steady_clock;

double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

nlohmann::ordered_json record(const std::string& id, const std::string& name) {
  return {{"id", id},
          {"displayName", name},
          {"createdAt", "2025-03-05T14:07:09"},
          {"status", "processing"},
          {"assetId", nullptr},
          {"assetUrl", nullptr},
          {"error", nullptr},
          {"robloxUsername", "ann_1"}};
}

// The slope of the least-squares line through (minute, MB), in MB per hour.
double slope_per_hour(const std::vector<std::pair<double, double>>& samples) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : samples) {
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double n = static_cast<double>(samples.size());
  const double denominator = n * sxx - sx * sx;
  return denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator * 60.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
  const int upload_ms = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int delete_ms = argc > 3 ? std::atoi(argv[3]) : 10000;
  const auto folder = std::filesystem::temp_directory_path() / ("bridge-window-soak-" + std::to_string(getpid()));
  const auto history = folder / "upload-history.json";
  {
    bridge::UploadHistory seed(history);
    for (int i = 0; i < 200; ++i) {
      auto r = record("seed" + std::to_string(i), "Chair " + std::to_string(i));
      r["status"] = "completed";
      r["assetId"] = "4242";
      r["assetUrl"] = "https://create.roblox.com/dashboard/creations/store/4242/configure";
      seed.add(bridge::UploadRecord::from_json(r));
    }
  }
  bridge::BridgeService state(bridge::Settings{}, history);
  bridge::GuiSeams seams = bridge::default_gui_seams();
  bridge::BridgeGUI gui(bridge::gui_services(state), 5330, seams);
  bridge::TkCalls& tk = gui.tk();
  tk.call(bridge::TkCalls::split_list(tk.call({"bind", ".history.toggle.title", "<Button-1>"})));
  tk.call({"update"});

  std::atomic<bool> finished{false};
  std::atomic<int> uploads{0}, deletes{0};
  // The service side: an upload added, then completed half a period later.
  std::thread service([&] {
    for (int i = 0; !finished; ++i) {
      const std::string id = "soak" + std::to_string(i);
      state.uploads().session_ids().add(id);
      state.history().add(bridge::UploadRecord::from_json(record(id, "Soak " + std::to_string(i))));
      gui.post_upload_event();
      std::this_thread::sleep_for(std::chrono::milliseconds(upload_ms / 2));
      state.history().update(id,
                             {.status = bridge::UploadStatus::completed, .asset_id = "9", .asset_url = "https://x/9"});
      gui.post_upload_event();
      ++uploads;
      std::this_thread::sleep_for(std::chrono::milliseconds(upload_ms - upload_ms / 2));
    }
  });
  // The user: a click on the delete mark of the card at the bottom.
  std::function<void()> delete_one = [&] {
    const auto cards = bridge::TkCalls::split_list(tk.call({"pack", "slaves", ".content.list.canvas.cards"}));
    for (auto it = cards.rbegin(); it != cards.rend(); ++it) {
      const std::string mark = *it + ".row3.delete";
      if (tk.call({"winfo", "exists", mark}) != "1") continue;
      tk.call(bridge::TkCalls::split_list(tk.call({"bind", mark, "<Button-1>"})));
      ++deletes;
      break;
    }
    tk.after(delete_ms, delete_one);
  };
  tk.after(delete_ms, delete_one);

  std::vector<std::pair<double, double>> samples;
  const auto start = Clock::now();
  const double start_mb = resident_mb();
  std::printf("minute  RSS MB  uploads  deletes\n%6.0f  %6.1f  %7d  %7d\n", 0.0, start_mb, 0, 0);
  std::fflush(stdout);
  std::function<void()> sample = [&] {
    const double minute = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
    const double mb = resident_mb();
    samples.emplace_back(minute, mb);
    std::printf("%6.0f  %6.1f  %7d  %7d\n", minute, mb, uploads.load(), deletes.load());
    std::fflush(stdout);
    if (minute >= minutes - 0.01) {
      finished = true;
    } else {
      tk.after(60'000, sample);
    }
  };
  tk.after(60'000, sample);
  while (!finished) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  service.join();

  std::vector<std::pair<double, double>> settled;
  for (const auto& s : samples)
    if (s.first >= 1.99) settled.push_back(s);
  const double warm_up = samples.size() >= 2 ? samples[1].second - start_mb : 0;
  std::printf("soak of %.0f minutes: %d uploads, %d deletes\n", minutes, uploads.load(), deletes.load());
  std::printf("RSS slope after minute 2: %+.1f MB/h (goal: flat); first two minutes: %+.1f MB\n",
              slope_per_hour(settled), warm_up);
  std::filesystem::remove_all(folder);
  return 0;
}
