#include "window/card_actions.hpp"

#include <cstdlib>

#include "window/tk_calls.hpp"

namespace bridge {

CardActions::CardActions(TkCalls& tk) {
  command_ = tk.command_with_args([this](const std::vector<std::string>& args) {
    if (!args.empty()) run(std::atol(args[0].c_str()));
  });
}

std::string CardActions::bind_script(const std::string& owner, std::function<void()> action) {
  const long id = ++next_id_;
  actions_[id] = {owner, std::move(action)};
  return TkCalls::list({command_, std::to_string(id)});
}

void CardActions::forget(const std::string& owner) {
  std::erase_if(actions_, [&](const auto& entry) { return entry.second.owner == owner; });
}

void CardActions::run(long id) {
  const auto it = actions_.find(id);
  if (it == actions_.end()) return;
  const auto action = it->second.action;  // the action may rebuild the cards
  action();
}

}  // namespace bridge
