#pragma once
// Click actions of the cards. One Tcl command serves them all; each action belongs
// to the container of its card and is forgotten when that container is emptied, so
// rebuilding the cards never leaves callbacks behind.
#include <functional>
#include <map>
#include <string>

namespace bridge {

class TkCalls;

class CardActions {
 public:
  explicit CardActions(TkCalls& tk);

  // A bind script that runs `action`; it belongs to `owner`.
  std::string bind_script(const std::string& owner, std::function<void()> action);
  // Forgets every action of `owner`.
  void forget(const std::string& owner);

 private:
  struct Entry {
    std::string owner;
    std::function<void()> action;
  };
  void run(long id);

  std::string command_;
  long next_id_ = 0;
  std::map<long, Entry> actions_;
};

}  // namespace bridge
