#pragma once
// The operation ids of this run; the window reads it, the service adds to it.
#include <mutex>
#include <set>
#include <string>

namespace bridge {

class SessionUploadIds {
 public:
  void add(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
  }
  bool contains(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return ids_.count(id) > 0;
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
};

}  // namespace bridge
