#pragma once
// The uploads of this run: the operations Roblox accepted, keyed by operation id, the
// ids the window marks as new, and the model bytes the imports may hold together.
// Service thread only, but for the session ids and the count of creations on the wire.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "server/history/upload_record.hpp"
#include "server/roblox/look_schedule.hpp"
#include "server/upload/model_budget.hpp"
#include "server/upload/session_upload_ids.hpp"

namespace bridge {

// One upload that Roblox accepted, as this run knows it (its record may hold more).
struct UploadOperation {
  UploadStatus status = UploadStatus::processing;
  double created_at = 0;
  std::optional<std::string> asset_id = std::nullopt;
  std::optional<std::string> asset_url = std::nullopt;
  std::optional<std::string> error = std::nullopt;
  // "Reviewing", "Rejected" or "Approved", once Roblox said
  std::optional<std::string> moderation_state = std::nullopt;
};

// Seconds of the wall clock as the milliseconds the look schedule counts in.
milliseconds schedule_time(double seconds);

// How long an import may wait and download; tests shorten them before the start.
struct ImportTimes {
  std::chrono::milliseconds budget_wait{60'000};      // for room in the model budgets, all waits together
  std::chrono::milliseconds whole_download{600'000};  // the download from start to end
};

class Uploads {
 public:
  Uploads() = default;
  Uploads(const Uploads&) = delete;
  Uploads& operator=(const Uploads&) = delete;

  // Registers an operation (or replaces the one with this id); the bridge follows it
  // up by itself while nobody polls it.
  void add_operation(const std::string& id, UploadOperation operation);
  std::optional<UploadOperation> find_operation(const std::string& id) const;
  std::size_t operation_count() const { return operations_.size(); }
  // Marks the operation, while the table still holds it.
  void mark_failed(const std::string& id, const std::string& error);
  void mark_completed(const std::string& id, const std::string& asset_id, const std::string& asset_url,
                      std::optional<std::string> moderation_state = std::nullopt);
  void set_moderation(const std::string& id, const std::string& state);
  // Removes operations registered before `cutoff`.
  void forget_operations_before(double cutoff);

  // Counts an asset creation from its first attempt until its outcome is recorded and
  // saved (or it failed): a close waits for it, so that no asset is left without a record.
  class CreationOnTheWire {
   public:
    explicit CreationOnTheWire(std::atomic<int>& count) : count_(count) { ++count_; }
    ~CreationOnTheWire() { --count_; }
    CreationOnTheWire(const CreationOnTheWire&) = delete;
    CreationOnTheWire& operator=(const CreationOnTheWire&) = delete;

   private:
    std::atomic<int>& count_;
  };
  CreationOnTheWire creation_sent() { return CreationOnTheWire(creations_on_the_wire_); }
  // Safe from any thread.
  int creations_on_the_wire() const { return creations_on_the_wire_.load(); }

  SessionUploadIds& session_ids() { return session_ids_; }
  const SessionUploadIds& session_ids() const { return session_ids_; }
  ModelBudgets& model_budgets() { return model_budgets_; }
  // The looks the bridge makes by itself; whoever changes them calls looks_changed(),
  // which wakes the one who makes them.
  LookSchedule& looks() { return looks_; }
  void looks_changed() const {
    if (wake_looks_) wake_looks_();
  }
  void on_looks_changed(std::function<void()> wake) { wake_looks_ = std::move(wake); }

  ImportTimes& times() { return times_; }
  const ImportTimes& times() const { return times_; }

 private:
  ModelBudgets model_budgets_;
  ImportTimes times_;
  std::map<std::string, UploadOperation> operations_;
  SessionUploadIds session_ids_;
  std::atomic<int> creations_on_the_wire_{0};
  LookSchedule looks_;
  std::function<void()> wake_looks_;
};

}  // namespace bridge
