#include "server/history/save_wait.hpp"

#include <memory>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/history/upload_history.hpp"

namespace bridge {
namespace asio = boost::asio;

boost::asio::awaitable<bool> changes_saved(UploadHistory& history) {
  const auto executor = co_await asio::this_coro::executor;
  // Shared with the saver's word, which may come after the wait has run out.
  struct Wait {
    explicit Wait(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::optional<bool> saved;
  };
  auto wait = std::make_shared<Wait>(executor);
  wait->timer.expires_after(history.timing().lock_wait + SAVE_WRITE_ALLOWANCE);
  // The saver's thread only posts: the timer is touched on the loop alone.
  history.when_saved(history.newest_change(), [wait, executor](bool saved) {
    asio::post(executor, [wait, saved] {
      wait->saved = saved;
      wait->timer.cancel();
    });
  });
  boost::system::error_code ended;
  co_await wait->timer.async_wait(asio::redirect_error(asio::use_awaitable, ended));
  co_return wait->saved.value_or(false);
}

}  // namespace bridge
