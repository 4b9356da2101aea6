#pragma once
// How many event streams are open.

namespace bridge {

// Event streams in progress; service thread only.
class StreamCount {
 public:
  // Counts one stream for as long as it lives.
  class Ticket {
   public:
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { --count_; }

   private:
    friend class StreamCount;
    explicit Ticket(int& count) : count_(count) { ++count_; }
    int& count_;
  };

  Ticket enter() { return Ticket(count_); }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

}  // namespace bridge
