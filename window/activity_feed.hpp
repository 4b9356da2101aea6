#pragma once
// The activity feed: every piece of text the program writes to standard output also
// lands here, and the window turns some of those lines into its Activity row.
#include <deque>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>

#include "window/activity_rules.hpp"

namespace bridge {

// A queue for any number of writers on any thread and one reader, with no size limit.
class ActivityFeed {
 public:
  void push(std::string entry);
  std::optional<std::string> try_pop();

 private:
  std::mutex mutex_;
  std::deque<std::string> entries_;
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
