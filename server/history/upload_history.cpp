#include "server/history/upload_history.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "server/history/history_file.hpp"
#include "server/log_text.hpp"
#include "server/platform/user_folders.hpp"

namespace bridge {
namespace fs = std::filesystem;

namespace {

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The first of "<file>.unreadable", "<file>.unreadable.1", ... that nothing holds.
// Built on the path itself, never its narrow string: on Windows that is the ANSI code
// page, which a profile such as C:\Users\Zoë 測試 does not fit.
fs::path with_suffix(fs::path path, const std::string& suffix) {
  path += suffix;
  return path;
}

// The first of "<file>.unreadable", "<file>.unreadable.1", ... that nothing holds.
fs::path free_aside_name(const fs::path& file) {
  const fs::path base = with_suffix(file, ".unreadable");
  fs::path candidate = base;
  for (int n = 1; path_exists(candidate); ++n) {
    std::string suffix(1, '.');  // appended, not "." + ...: g++ 12 warns falsely on that (-Wrestrict)
    suffix += std::to_string(n);
    candidate = with_suffix(base, suffix);
  }
  return candidate;
}

}  // namespace

UploadHistory::UploadHistory(fs::path file_path, LogSink log, SaveTiming timing)
    : file_path_(std::move(file_path)), log_(std::move(log)), timing_(timing) {
  failure_sink_ = [log = log_](const std::string& why) {
    log("[History] The upload history could not be saved: " + log_text(why));
  };
  load();
  saver_ = std::thread([this] { run_saver(); });
}

UploadHistory::~UploadHistory() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  saver_.join();
}

UploadHistory::FileStamp UploadHistory::stamp_of(const fs::path& path) {
  std::error_code ec;
  FileStamp stamp;
  if (!fs::is_regular_file(path, ec)) return stamp;
  stamp.exists = true;
  stamp.size = fs::file_size(path, ec);
  stamp.time = fs::last_write_time(path, ec);
  return stamp;
}

void UploadHistory::load() {
  seen_stamp_ = stamp_of(file_path_);  // before the read: a newer file is noticed later
  auto bytes = read_whole_file(file_path_);
  if (!bytes) return;
  if (auto records = parse_history_file(*bytes)) {
    records_ = std::move(*records);
    seen_ = std::move(bytes);
  }
}

void UploadHistory::run_saver() {
  std::unique_lock lock(mutex_);
  std::uint64_t attempted = 0;  // the newest change the last attempt tried to save
  for (;;) {
    const auto wanted = [&] {
      // A save may hold changes made after its attempt began: those count as attempted.
      return stopping_ || reload_asked_ || flush_asked_ > flush_answered_ ||
             changes_ > std::max(attempted, saved_change());
    };
    if (saved_change() < changes_ && !wanted())
      wake_.wait_for(lock, timing_.retry_after, wanted);  // the last save failed: retry then
    else
      wake_.wait(lock, wanted);
    const std::uint64_t flushes = flush_asked_;
    // Changes made while this attempt runs get an attempt of their own before the end.
    const bool last_round = stopping_;
    std::vector<SaveWaiter> decided;
    if (changes_ > saved_change()) {
      attempted = changes_;
      reload_asked_ = false;  // the save takes in another copy's file itself
      std::string failure;
      lock.unlock();
      try {
        save_with_file_lock();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      lock.lock();
      if (!failure.empty() && attempted > failure_told_) {
        failure_told_ = attempted;
        const FailureSink tell = failure_sink_;
        lock.unlock();
        tell(failure);
        lock.lock();
      }
      decided = decided_waiters(attempted, !failure.empty());
    } else if (reload_asked_) {
      lock.unlock();
      reload_without_lock();
      lock.lock();
      reload_asked_ = false;  // only now: a flush() meanwhile waits for this read
    }
    if (last_round) {
      // Nothing is attempted after this: every waiter learns where its change stands.
      auto rest = decided_waiters(changes_, true);
      std::move(rest.begin(), rest.end(), std::back_inserter(decided));
    }
    flush_answered_ = flushes;
    wake_.notify_all();
    if (!decided.empty()) {
      const std::uint64_t saved = saved_change();
      lock.unlock();
      for (auto& [number, done] : decided) done(number <= saved);
      lock.lock();
    }
    if (last_round) return;  // after one last attempt at what was unsaved
  }
}

std::vector<UploadHistory::SaveWaiter> UploadHistory::decided_waiters(std::uint64_t attempted, bool failed) {
  std::vector<SaveWaiter> decided;
  std::erase_if(save_waiters_, [&](SaveWaiter& waiter) {
    if (waiter.first > saved_change() && !(failed && waiter.first <= attempted)) return false;
    decided.push_back(std::move(waiter));
    return true;
  });
  return decided;
}

UploadHistory::SaveTiming UploadHistory::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

void UploadHistory::set_timing(SaveTiming timing) {
  std::lock_guard lock(mutex_);
  timing_ = timing;
}

std::uint64_t UploadHistory::newest_change() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

void UploadHistory::when_saved(std::uint64_t change, std::function<void(bool saved)> done) {
  {
    std::lock_guard lock(mutex_);
    if (change > saved_change()) {
      save_waiters_.emplace_back(change, std::move(done));
      return;
    }
  }
  done(true);
}

void UploadHistory::save_with_file_lock() {
  create_private_folder(file_path_.parent_path());
  const FileLock between_copies(with_suffix(file_path_, ".lock"), timing().lock_wait, lock_waits_);
  catch_up();
  std::vector<UploadRecord> snapshot;
  std::uint64_t newest = 0;
  {
    std::lock_guard lock(mutex_);
    if (records_.size() > MAX_RECORDS) {
      records_.erase(records_.begin() + MAX_RECORDS, records_.end());
      ++revision_;
    }
    snapshot = records_;
    newest = changes_;
  }
  std::string text = history_file_text(snapshot);
  replace_file_atomically(file_path_, text);
  const FileStamp stamp = stamp_of(file_path_);
  std::lock_guard lock(mutex_);
  seen_ = std::move(text);
  seen_stamp_ = stamp;
  std::erase_if(unsaved_, [newest](const auto& entry) { return entry.first <= newest; });
}

// With the file lock held. The file is as this copy left it, or another copy saved
// since (its list becomes ours, with our unsaved changes on top), or it is there and
// does not load (it is moved aside, and our list stays).
void UploadHistory::catch_up() {
  if (!path_exists(file_path_)) return;
  const FileStamp stamp = stamp_of(file_path_);
  auto bytes = read_whole_file(file_path_);
  {
    std::lock_guard lock(mutex_);
    if (bytes && bytes == seen_) return;
  }
  auto records = bytes ? parse_history_file(*bytes) : std::nullopt;
  if (!records) {
    set_aside();
    return;
  }
  std::lock_guard lock(mutex_);
  records_ = std::move(*records);
  for (const auto& [number, change] : unsaved_) change(records_);
  seen_ = std::move(bytes);
  seen_stamp_ = stamp;
  ++revision_;
}

// Renamed, not copied: a file the user cannot read can still be moved.
void UploadHistory::set_aside() {
  const fs::path kept = free_aside_name(file_path_);
  fs::rename(file_path_, kept);  // throws filesystem_error (a system_error)
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(kept, ec)))  // it holds someone's history: theirs alone
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, ec);
  {
    std::lock_guard lock(mutex_);
    seen_.reset();
  }
  log_("[History] " + utf8_of(file_path_.filename()) + " could not be read; kept it as " + utf8_of(kept.filename()));
}

// Another copy replaces the file by a rename, so a read without the lock file sees a
// whole file, the old or the new one. A file that does not load waits for our next save.
void UploadHistory::reload_without_lock() {
  const FileStamp stamp = stamp_of(file_path_);
  auto bytes = stamp.exists ? read_whole_file(file_path_) : std::nullopt;
  auto records = bytes ? parse_history_file(*bytes) : std::nullopt;
  std::lock_guard lock(mutex_);
  seen_stamp_ = stamp;
  // With changes of ours waiting, their save takes the file in under the lock file.
  if (!records || bytes == seen_ || !unsaved_.empty()) return;
  records_ = std::move(*records);
  seen_ = std::move(bytes);
  ++revision_;
}

void UploadHistory::notice_outside_changes() {
  const FileStamp stamp = stamp_of(file_path_);
  {
    std::lock_guard lock(mutex_);
    // With changes of ours unsaved, their next save takes the other copy's file in;
    // waking the saver now would only repeat a save that just failed.
    if (stamp == seen_stamp_ || reload_asked_ || !unsaved_.empty()) return;
    reload_asked_ = true;
  }
  wake_.notify_all();
}

bool UploadHistory::flush() {
  std::unique_lock lock(mutex_);
  if (changes_ == saved_change() && !reload_asked_) return true;
  const std::uint64_t ticket = ++flush_asked_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return flush_answered_ >= ticket; });
  return changes_ == saved_change();
}

void UploadHistory::on_save_failed(FailureSink sink) {
  std::lock_guard lock(mutex_);
  failure_sink_ = std::move(sink);
}

std::uint64_t UploadHistory::revision() const {
  std::lock_guard lock(mutex_);
  return revision_;
}

void UploadHistory::change(Change change) {
  {
    std::lock_guard lock(mutex_);
    if (!change(records_)) return;
    ++revision_;
    unsaved_.emplace_back(++changes_, std::move(change));
  }
  wake_.notify_all();
}

std::uint64_t UploadHistory::saved_change() const { return unsaved_.empty() ? changes_ : unsaved_.front().first - 1; }

void UploadHistory::add(UploadRecord record) {
  change([record = std::move(record)](std::vector<UploadRecord>& records) {
    records.insert(records.begin(), record);
    return true;
  });
}

void UploadHistory::update(const std::string& record_id, const RecordUpdate& update) {
  change([record_id, update](std::vector<UploadRecord>& records) {
    const auto record =
        std::find_if(records.begin(), records.end(), [&](const UploadRecord& r) { return r.has_id(record_id); });
    return record != records.end() && record->apply(update);
  });
}

void UploadHistory::remove(const std::string& record_id) {
  change([record_id](std::vector<UploadRecord>& records) {
    std::erase_if(records, [&](const UploadRecord& r) { return r.has_id(record_id); });
    return true;
  });
}

void UploadHistory::clear() {
  change([](std::vector<UploadRecord>& records) {
    records.clear();
    return true;
  });
}

std::vector<UploadRecord> UploadHistory::get_all() const {
  std::lock_guard lock(mutex_);
  return records_;
}

}  // namespace bridge
