#pragma once
// The activity feed: every piece of text the program writes to standard output also
// lands here, and the window turns some of those lines into its Activity row.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "window/activity_rules.hpp"

namespace bridge {

// A queue for any number of writers on any thread and one reader, with no size limit.
// The reader sleeps until a line comes: the first line after it settled calls its wake
// hook, and no line calls it again until it has settled once more.
class ActivityFeed {
 public:
  // Called on the writing thread, outside the feed's lock. Set before any line comes.
  void on_first_line(std::function<void()> wake) { wake_ = std::move(wake); }
  void push(std::string entry);
  std::optional<std::string> try_pop();
  // Every line waiting, oldest first.
  std::vector<std::string> take_all();
  // The reader is done for now: true when no line waits, and then the next line wakes
  // it; false when lines came meanwhile, which are the reader's to take.
  bool settle();

 private:
  std::mutex mutex_;
  std::deque<std::string> entries_;
  bool reader_woken_ = false;
  std::function<void()> wake_;
};

// The piece of a write that enters the feed: trailing line feeds dropped, then
// surrounding white space. Empty pieces are not entered.
std::string feed_piece(const std::string& text);

// The tee: installed as std::cout's buffer, each write goes to the feed (as one piece)
// and, unchanged, to the original output when there is one. Failures there are ignored.
class StdoutToQueue : public std::streambuf {
 public:
  StdoutToQueue(ActivityFeed& queue, std::streambuf* original);
  void write(const std::string& text);

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  ActivityFeed& queue_;
  std::streambuf* original_;
};

}  // namespace bridge
