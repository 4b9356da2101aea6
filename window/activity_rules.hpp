#pragma once
// What changes the Activity row: the word rules for the upload and poll log lines they
// were written for, the newest upload record, and the phase texts of a transfer. The
// service's other events reach the window through its port, not as words.
#include <cstdint>
#include <optional>
#include <string>

#include "server/history/upload_record.hpp"

namespace bridge {

struct TransferProgress;

struct ActivityChange {
  std::string text;
  std::string colour;
  int idle_after_ms = 0;   // 0: no return to Idle
  std::string tip = {};    // shown on hover; empty: the whole text when it is shortened
  bool uploading = false;  // an upload is under way, though the text says what was done to it
};

enum class ActivityRule { none, start, completion, failure };

// Which rule a line of the feed fires, letters taken without regard to case: the start
// of an import, a completed poll, or one of the lines that end an upload or a poll in
// failure. Each rule matches its lines by their fixed start, never by words in the
// variable part, and only lines tagged [Upload] or [Poll] can fire one. A retry is no
// failure: the next attempt follows.
ActivityRule activity_rule_for(const std::string& entry);

// What that rule does to the row.
std::optional<ActivityChange> activity_for_entry(const std::string& entry);

// `Uploading "<name>"…`; a name above 20 characters shows its first 18 and "…" inside
// the quotes, and then the text ends with the quote.
ActivityChange uploading_activity(const std::string& name);

// "Upload Failed" in pink, back to Idle after 8 s: a failure line, a failed record or
// an import that ended in an error answer.
ActivityChange upload_failed_activity();

// What the newest upload record does to the Activity row after an upload event.
std::optional<ActivityChange> activity_for_newest_record(const UploadRecord& record);

// Above 20 characters: the first 18 and "…".
std::string shorten_activity_name(const std::string& name);

// The text beside the progress bar: "Downloading 1.2 of 3.4 MB", "Sending to Roblox 120
// of 240 KB", or the bytes so far alone while the size is not known; "Processing…" once
// the model is with Roblox.
std::string transfer_phase_text(const TransferProgress& progress);
// True once the whole model is sent and Roblox is at work on it.
bool roblox_processing(const TransferProgress& progress);

}  // namespace bridge
