#include "window/activity_rules.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "server/text.hpp"
#include "server/window_port.hpp"
#include "window/theme.hpp"

namespace bridge {

namespace {

// The fixed starts of the lines that end an upload or its poll in failure.
constexpr std::array<std::string_view, 7> FAILURE_LINES = {
    "[upload] download network error:",
    "[upload] roblox upload network error",
    "[upload] roblox upload failed after",
    "[upload] immediately failed:",
    "[upload] failed:",
    "[poll] upload failed:",
    "[poll] upload error:",
};

bool starts_with(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

}  // namespace

ActivityRule activity_rule_for(const std::string& entry) {
  const std::string folded = ascii_lower(entry);
  if (starts_with(folded, "[upload] starting:")) return ActivityRule::start;
  if (starts_with(folded, "[poll] upload completed")) return ActivityRule::completion;
  if (folded.find("retrying") != std::string::npos) return ActivityRule::none;
  for (const auto start : FAILURE_LINES)
    if (starts_with(folded, start)) return ActivityRule::failure;
  return ActivityRule::none;
}

std::string shorten_activity_name(const std::string& name) {
  if (character_count(name) <= 20) return name;
  return first_characters(name, 18) + "\u2026";
}

ActivityChange uploading_activity(const std::string& name) {
  const std::string shown = shorten_activity_name(name);
  // One ellipsis: a shortened name already ends in one.
  return {"Uploading \"" + shown + (shown == name ? "\"\u2026" : "\""), theme::C_LIME, 0};
}

ActivityChange upload_failed_activity() { return ActivityChange{"Upload Failed", theme::C_PINK, 8000}; }

std::optional<ActivityChange> activity_for_entry(const std::string& entry) {
  switch (activity_rule_for(entry)) {
    case ActivityRule::start:
      return uploading_activity(std::string(trim(entry.substr(entry.find(':') + 1), " \t\n\v\f\r")));
    case ActivityRule::completion: return ActivityChange{"Upload Complete", theme::C_LIME, 5000};
    case ActivityRule::failure: return upload_failed_activity();
    case ActivityRule::none: break;
  }
  return std::nullopt;
}

std::optional<ActivityChange> activity_for_newest_record(const UploadRecord& record) {
  const auto status = record.status();
  if (status == UploadStatus::processing) {
    ActivityChange uploading = uploading_activity(record.display_name().shown_or("Model"));
    const auto& prepared = record.preparation();
    if (!prepared) return uploading;
    // What was done to the model, short; the upload and the detail on hover.
    return ActivityChange{prepared->summary, theme::C_LIME, 0, uploading.text + "\n" + prepared->detail, true};
  }
  if (status == UploadStatus::completed) return ActivityChange{"Upload Complete", theme::C_LIME, 5000};
  if (status == UploadStatus::failed) return upload_failed_activity();
  return std::nullopt;
}

namespace {

// "N of M KB" below a megabyte of total, else "N of M MB" with one decimal.
std::string amount_text(std::uint64_t done, std::uint64_t total) {
  constexpr double MB = 1024.0 * 1024.0;
  char text[64];
  const std::uint64_t scale = std::max(done, total);
  if (scale < 1024 * 1024) {
    // The total rounds up, as a few bytes are no "0 KB"; the part done rounds down
    // until it is the whole.
    auto kb_up = [](std::uint64_t bytes) { return static_cast<unsigned long long>(kilobytes(bytes)); };
    if (total == 0)
      std::snprintf(text, sizeof text, "%llu KB", kb_up(done));
    else
      std::snprintf(text, sizeof text, "%llu of %llu KB",
                    done == total ? kb_up(done) : static_cast<unsigned long long>(done / 1024), kb_up(total));
  } else if (total == 0) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(done) / MB);
  } else {
    std::snprintf(text, sizeof text, "%.1f of %.1f MB", static_cast<double>(done) / MB,
                  static_cast<double>(total) / MB);
  }
  return text;
}

}  // namespace

bool roblox_processing(const TransferProgress& progress) {
  return progress.to_roblox && progress.total > 0 && progress.done >= progress.total;
}

std::string transfer_phase_text(const TransferProgress& progress) {
  if (roblox_processing(progress)) return "Processing\u2026";
  const std::uint64_t done = progress.total > 0 ? std::min(progress.done, progress.total) : progress.done;
  return std::string(progress.to_roblox ? "Sending to Roblox " : "Downloading ") + amount_text(done, progress.total);
}

}  // namespace bridge
