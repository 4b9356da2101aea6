#pragma once
// The upload history: newest first, at most MAX_RECORDS after a save. Changes take
// effect in memory at once, under a short lock; a saver thread of the store writes the
// newest list to the file, so neither the service loop nor the window ever blocks on
// the disk or on another copy of the program. Who must not answer before a change is
// on disk asks to be told when it is (when_saved). A lock file beside the history
// guards the file between copies.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/history/upload_record.hpp"
#include "server/platform/file_lock.hpp"
#include "server/stdout_log.hpp"

namespace bridge {

struct HistorySaveTiming {
  // The longest a save waits for another copy to let go of the lock file.
  std::chrono::milliseconds lock_wait{2000};
  // When a failed save is tried again if no new change comes first.
  std::chrono::milliseconds retry_after{5000};
};

class UploadHistory {
 public:
  static constexpr std::size_t MAX_RECORDS = 200;
  using SaveTiming = HistorySaveTiming;

  // Receives why a save failed, on the saver thread, once for each change that failed.
  using FailureSink = std::function<void(const std::string& why)>;

  // Reads the file at `file_path`; any problem with it gives an empty history. A file
  // that is there but does not load is moved aside, as "<file>.unreadable" (then
  // ".unreadable.1", ".2", ... so that none is overwritten), before the first save
  // replaces it, with one line to `log`. A failed save is told to `log` too, until
  // on_save_failed() says otherwise.
  explicit UploadHistory(std::filesystem::path file_path, LogSink log = log_to_stdout, SaveTiming timing = {});
  // Makes one last attempt at anything unsaved, then stops the saver.
  ~UploadHistory();
  UploadHistory(const UploadHistory&) = delete;
  UploadHistory& operator=(const UploadHistory&) = delete;

  // Each change is applied in memory and returns; the saver first takes in what
  // another copy of the program saved since this one last read or wrote the file, then
  // applies the changes not yet saved over it and writes the result. When a save
  // fails, the changes stay in memory and are saved by the next change or the next
  // retry; an older list never replaces a newer one.
  void add(UploadRecord record);
  // Applies `update` to the newest record with this id. A repeated finished status is
  // ignored whole; nothing is written when nothing changed.
  void update(const std::string& record_id, const RecordUpdate& update);
  void remove(const std::string& record_id);
  void clear();

  // A copy, newest first. Elements are whatever the file held (objects normally).
  // Never waits for a save.
  std::vector<UploadRecord> get_all() const;
  // Goes up whenever the list changes, by a change here or by a file another copy saved.
  std::uint64_t revision() const;

  void on_save_failed(FailureSink sink);

  // Every change made so far has a number up to this one (0: none yet).
  std::uint64_t newest_change() const;
  // Calls `done` once the save that covers change `change` has ended: true when it is
  // in the file, false when that save failed (after the failure was told). Called on
  // the saver thread, or on the caller's at once when the change is already saved;
  // never under the store's lock.
  void when_saved(std::uint64_t change, std::function<void(bool saved)> done);
  SaveTiming timing() const;
  // For tests that make another copy hold the lock: shorter waits, set before the wait.
  void set_timing(SaveTiming timing);

  // A cheap look (the file's size and time) for a file another copy saved; when there
  // is one, the saver reads it in and revision() goes up. Never takes the lock file.
  void notice_outside_changes();

  // Tries now to save whatever is unsaved and waits for that attempt (up to about the
  // lock wait): true when every change made so far is in the file. For tests and the
  // end of the program; never called on the service loop or the window thread.
  bool flush();

 private:
  // Changes the list; false when nothing changed (then nothing is written).
  using Change = std::function<bool(std::vector<UploadRecord>& records)>;
  struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const FileStamp&) const = default;
  };
  static FileStamp stamp_of(const std::filesystem::path& path);

  using SaveWaiter = std::pair<std::uint64_t, std::function<void(bool saved)>>;
  void change(Change change);
  // Takes out the waiters that the last attempt decided, under the lock.
  std::vector<SaveWaiter> decided_waiters(std::uint64_t attempted, bool failed);
  void load();
  void run_saver();
  // With the lock file held: takes in another copy's save, then writes ours.
  void save_with_file_lock();
  void catch_up();
  void set_aside();
  void reload_without_lock();
  // The newest change that is in the file: the changes after it are the unsaved ones.
  std::uint64_t saved_change() const;

  const std::filesystem::path file_path_;
  const LogSink log_;

  mutable std::mutex mutex_;  // guards everything below; never held across file work
  SaveTiming timing_;
  std::condition_variable wake_;
  std::vector<UploadRecord> records_;
  std::optional<std::string> seen_;  // the file's bytes as this copy last read or wrote them
  FileStamp seen_stamp_;             // and its size and time then
  // Changes in memory that no save has written yet, each with its sequence number.
  std::vector<std::pair<std::uint64_t, Change>> unsaved_;
  std::uint64_t changes_ = 0;         // sequence number of the newest change
  std::uint64_t failure_told_ = 0;    // the newest change whose failed save was told
  std::uint64_t revision_ = 0;        // see revision()
  std::uint64_t flush_asked_ = 0;     // flush() calls so far
  std::uint64_t flush_answered_ = 0;  // flush() calls whose attempt has ended
  bool reload_asked_ = false;         // notice_outside_changes() saw another file
  bool stopping_ = false;
  FailureSink failure_sink_;
  std::vector<SaveWaiter> save_waiters_;  // when_saved() calls not yet decided
  FileLockWaits lock_waits_;

  std::thread saver_;  // last: started once everything above exists
};

}  // namespace bridge
