// Every line the service logs, and the rule of the Activity row it fires. A line that
// fires none may still change the row through the window port (its typed events).
#include <gtest/gtest.h>

#include "server/window_port.hpp"
#include "window/activity_rules.hpp"
#include "window/theme.hpp"

namespace bridge {
namespace {
using R = ActivityRule;

TEST(ActivityRules, EveryLineOfTheServiceAndTheRuleItFires) {
  struct Case {
    const char* line;
    ActivityRule rule;
  } cases[] = {
      // Start and log file.
      {"[Bridge] Ondrix Roblox Bridge 1.4.0 (log: /home/ann/.local/state/ondrix-roblox-bridge/bridge.log)", R::none},
      {"[Log] Cannot write /var/log/bridge.log (Input/output error); upload lines go to standard output only", R::none},
      // Settings.
      {"[Settings] ROBLOX_API_HOST=http://x is not used: upload error; using https://apis.roblox.com", R::none},
      {"[Settings] /home/ann/.config/ondrix-roblox-bridge/bridge.env is skipped: it holds binary data", R::none},
      {"[Settings] bridge.env can be read by other users; it may hold ROBLOX_CLIENT_SECRET (chmod 600 bridge.env)",
       R::none},
      {"[OAuth] ROBLOX_CLIENT_ID not set: connecting a Roblox account is unavailable until it is set", R::none},
      // History: a save that failed is told through the port, never as an upload failure.
      {"[History] The upload history could not be saved: upload_history.json: Input/output error", R::none},
      {"[History] The upload history could not be saved: poll failed", R::none},
      {"[History] upload_history.json could not be read; kept it as upload_history.json.error-1", R::none},
      // Sign-in, refresh and disconnect: none, whatever their variable parts say.
      {"[OAuth] Generated auth URL for popup", R::none},
      {"[OAuth] Opening browser for authorization...", R::none},
      {"[OAuth] Callback received. State: uploadEr..., Code: failedPo...", R::none},
      {"[OAuth] Token exchange failed: 400 {\"error\":\"upload failed\"}", R::none},
      {"[OAuth] Roblox's token answer is not JSON: <html>upload error</html>", R::none},
      {"[OAuth] Token received successfully!", R::none},
      {"[OAuth] User: upload_error", R::none},
      {"[OAuth] Sign-in was cancelled at Roblox", R::none},
      {"[OAuth] Roblox ended the sign-in: server_error: upload failed", R::none},
      {"[Token] Refreshed. Expires in 900s", R::none},
      {"[Token] Refresh failed: 400 upload quota error", R::none},
      {"[Token] Refresh failed: Connection refused (poll)", R::none},
      {"[OAuth] Token revocation failed: upload error", R::none},
      {"[OAuth] Disconnected", R::none},
      // Import.
      {"[Upload] Starting: Chair", R::start},
      {"[UPLOAD] STARTING: CHAIR", R::start},
      {"[Upload] Starting: Upload failed error", R::start},
      {"[Upload] Model downloaded (1 KB)", R::none},
      {"[Upload] Model download is larger than the limit of 256 MB (MAX_MODEL_MB)", R::none},
      {"[Upload] Download network error: ReadError: reset", R::failure},
      {"[Upload] GLB file (3 KB)", R::none},
      {"[Upload] Extracting GLB from ZIP...", R::none},
      {"[Upload] No glb found in ZIP: error.fbx, failed.obj", R::none},
      {"[Upload] Extracted GLB (3 KB)", R::none},
      {"[Upload] Uploading to Roblox...", R::none},
      {"[Upload] Roblox upload timed out, retrying (1/2)...", R::none},
      {"[Upload] Roblox upload network error (ConnectError), retrying (1/2)...", R::none},
      {"[Upload] Roblox upload failed after 2 attempts: ConnectError: refused", R::failure},
      {"[Upload] Roblox's creation answer is not JSON: error", R::none},
      {"[Upload] Immediately failed: Bad mesh", R::failure},
      {"[Upload] Done but no assetId: {\"done\":true,\"error\":null}", R::none},
      {"[Upload] Immediately completed: assetId=5", R::none},
      {"[Upload] Too many models are being imported at once: gave up waiting after 30 s", R::none},
      {"[Upload] Stopped: the caller disconnected before the upload", R::none},
      {"[Upload] Failed: Model download failed: 404", R::failure},
      // Polls.
      {"[Poll] Checking upload status...", R::none},
      {"[Poll] Timeout, retrying...", R::none},
      {"[Poll] Upload failed: Asset moderated", R::failure},
      {"[Poll] Upload done but no asset ID returned", R::none},
      {"[Poll] Upload completed!", R::completion},
      {"[Poll] Upload error: Bad mesh", R::failure},
      // The window's own lines and the service frame's.
      {"[Window] Could not update the upload history: upload_history.json: Input/output error", R::none},
      {"[Window] invalid command name \"upload_failed\"", R::none},
      {"Port 5330 is used by another program; the bridge's service is not running", R::none},
      {"Error while attempting to bind on address 127.0.0.1:5330: Address already in use", R::none},
      {"Server error: upload failed", R::none},
      {"Exception in GET /upload-status/x: boom error", R::none},
      {"Accept failed: Too many open files (upload)", R::none},
  };
  for (const auto& c : cases) EXPECT_EQ(activity_rule_for(c.line), c.rule) << c.line;
}

TEST(ActivityRules, TheChangeEachRuleMakes) {
  struct Case {
    std::string entry;
    std::string text;  // empty: no change
    std::string colour;
    int idle_after;
  } cases[] = {
      {"[Upload] Starting: Chair", "Uploading \"Chair\"\u2026", theme::C_LIME, 0},
      {"[Upload] Starting: Medieval Wooden Chai", "Uploading \"Medieval Wooden Chai\"\u2026", theme::C_LIME, 0},  // 20
      // 21: shortened inside the quotes, and only one ellipsis.
      {"[Upload] Starting: Medieval Wooden Chair", "Uploading \"Medieval Wooden Ch\u2026\"", theme::C_LIME, 0},
      {"[Upload] Starting: Part: 2", "Uploading \"Part: 2\"\u2026", theme::C_LIME, 0},
      {"[Upload] Starting:", "Uploading \"\"\u2026", theme::C_LIME, 0},
      {"[Upload] Starting:    Стул на кухню с подлокотниками  ", "Uploading \"Стул на кухню с по\u2026\"",
       theme::C_LIME, 0},
      {"[Poll] Upload completed!", "Upload Complete", theme::C_LIME, 5000},
      {"[Poll] Upload error: Bad mesh", "Upload Failed", theme::C_PINK, 8000},
      {"[Poll] Checking upload status...", "", "", 0},
  };
  for (const auto& c : cases) {
    const auto change = activity_for_entry(c.entry);
    if (c.text.empty()) {
      EXPECT_FALSE(change) << c.entry;
      continue;
    }
    ASSERT_TRUE(change) << c.entry;
    EXPECT_EQ(change->text, c.text) << c.entry;
    EXPECT_EQ(change->colour, c.colour) << c.entry;
    EXPECT_EQ(change->idle_after_ms, c.idle_after) << c.entry;
  }
}

TEST(ActivityRules, ProgressSaysItsPhase) {
  constexpr std::uint64_t MB = 1 << 20;
  struct Case {
    TransferProgress progress;
    std::string text;
  } cases[] = {
      {{0, 0, false}, "Downloading 0 KB"},
      {{300 * 1024, 0, false}, "Downloading 300 KB"},
      {{3 * MB / 2, 0, false}, "Downloading 1.5 MB"},
      {{120, 240, false}, "Downloading 0 of 1 KB"},
      {{240, 240, false}, "Downloading 1 of 1 KB"},
      {{MB + MB / 5, 3 * MB + 2 * MB / 5, false}, "Downloading 1.2 of 3.4 MB"},
      {{5 * MB, 3 * MB, false}, "Downloading 3.0 of 3.0 MB"},
      {{0, 3 * MB, true}, "Sending to Roblox 0.0 of 3.0 MB"},
      {{200 * 1024, 400 * 1024, true}, "Sending to Roblox 200 of 400 KB"},
      {{3 * MB, 3 * MB, true}, "Processing\u2026"},
      {{3 * MB, 0, true}, "Sending to Roblox 3.0 MB"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transfer_phase_text(c.progress), c.text) << c.progress.done << " of " << c.progress.total;
}

}  // namespace
}  // namespace bridge
