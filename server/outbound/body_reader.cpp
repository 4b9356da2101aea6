#include "server/outbound/body_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bridge {

size_t BodyReader::read(char* buffer, size_t size, size_t nitems, void* arg) {
  auto* self = static_cast<BodyReader*>(arg);
  std::size_t room = size * nitems, n = 0;
  while (room > 0 && self->piece < self->pieces.size()) {
    const std::string_view from = self->pieces[self->piece];
    const std::size_t step = std::min(room, from.size() - self->within);
    std::memcpy(buffer + n, from.data() + self->within, step);
    n += step;
    room -= step;
    self->within += step;
    if (self->within == from.size()) {
      ++self->piece;
      self->within = 0;
    }
  }
  return n;
}

int BodyReader::seek(void* arg, curl_off_t offset, int origin) {
  auto* self = static_cast<BodyReader*>(arg);
  if (*self->answers == self->answers_at_rewind) return CURL_SEEKFUNC_CANTSEEK;
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > self->size) return CURL_SEEKFUNC_CANTSEEK;
  self->answers_at_rewind = *self->answers;
  auto left = static_cast<std::size_t>(offset);
  self->piece = 0;
  while (self->piece < self->pieces.size() && left >= self->pieces[self->piece].size())
    left -= self->pieces[self->piece++].size();
  self->within = left;
  return CURL_SEEKFUNC_OK;
}

}  // namespace bridge
