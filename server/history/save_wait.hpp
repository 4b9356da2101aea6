#pragma once
// An answer that tells of a change to the upload history goes out once that change is
// in the file: the handler waits for the store's saver here, while the loop serves
// other requests.
#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace bridge {

class UploadHistory;

// The most a handler waits for the disk itself, beyond the wait for the lock file.
inline constexpr std::chrono::milliseconds SAVE_WRITE_ALLOWANCE{1000};

// Waits until every change made to `history` so far is saved, or its save failed (the
// failure is told by then), or the lock wait and the write allowance have passed: true
// when the changes are in the file.
boost::asio::awaitable<bool> changes_saved(UploadHistory& history);

}  // namespace bridge
