#include "server/platform/peer_left.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#elif defined(__linux__)
#include <poll.h>
#else
#include <sys/types.h>

#include <sys/event.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace bridge {

bool peer_has_left(boost::asio::ip::tcp::socket& socket) {
  const auto handle = socket.native_handle();
#if defined(_WIN32)
  // Windows reports a peer's close or reset as POLLHUP, also with data still unread.
  WSAPOLLFD watched{handle, POLLRDNORM, 0};
  return ::WSAPoll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#elif defined(__linux__)
  // POLLRDHUP is the peer's end of input, seen even while its earlier bytes wait unread.
  pollfd watched{handle, POLLRDHUP, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
  // kqueue's read filter marks the peer's end of input with EV_EOF, whatever is unread.
  const int queue = ::kqueue();
  if (queue < 0) return false;
  struct kevent change;
  EV_SET(&change, handle, EVFILT_READ, EV_ADD | EV_ONESHOT, 0, 0, nullptr);
  struct kevent event;
  const timespec now{0, 0};
  const int ready = ::kevent(queue, &change, 1, &event, 1, &now);
  ::close(queue);
  return ready > 0 && (event.flags & (EV_EOF | EV_ERROR)) != 0;
#endif
}

}  // namespace bridge
