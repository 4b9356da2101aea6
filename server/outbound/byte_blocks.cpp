#include "server/outbound/byte_blocks.hpp"

#include "server/platform/memory_hint.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace bridge {

namespace {

// Blocks added without a known total start small and double with what is held, up
// to a size whose allocation stays cheap; pages are touched only as bytes arrive.
constexpr std::size_t first_block = 64 * 1024;
constexpr std::size_t largest_block = 16 * 1024 * 1024;

}  // namespace

void ByteBlocks::reserve(std::size_t total) {
  if (!blocks_.empty() || total == 0) return;
  add_block(std::min(total, max_capacity_));
}

void ByteBlocks::grow() {
  const std::size_t left = max_capacity_ - capacity_;
  if (left == 0) throw std::length_error("ByteBlocks past its maximum capacity");
  add_block(std::min(std::clamp(size_, first_block, largest_block), left));
}

void ByteBlocks::add_block(std::size_t size) {
  // Not zero-filled: every byte is written before it is read. Receiving a model into
  // fresh memory costs mostly page faults, so a large block starts on a huge-page
  // border (the bytes skipped are never touched) and asks for huge pages.
  const std::size_t align = size >= huge_page_size ? huge_page_size : 1;
  Block block{std::make_unique_for_overwrite<char[]>(size + align - 1), nullptr, size, 0};
  const auto start = reinterpret_cast<std::uintptr_t>(block.storage.get());
  block.bytes = block.storage.get() + ((align - start % align) % align);
  if (align > 1) advise_huge_pages(block.bytes, size);
  blocks_.push_back(std::move(block));
  capacity_ += size;
}

std::span<char> ByteBlocks::room(std::size_t want) {
  if (want == 0) return {};
  if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
    if (capacity_ == max_capacity_) return {};
    grow();
  }
  Block& last = blocks_.back();
  return {last.bytes + last.used, std::min(want, last.capacity - last.used)};
}

void ByteBlocks::commit(std::size_t written) {
  Block& last = blocks_.back();
  if (written > last.capacity - last.used) throw std::logic_error("ByteBlocks: more committed than room given");
  last.used += written;
  size_ += written;
}

void ByteBlocks::append(std::string_view bytes) {
  if (bytes.size() > max_capacity_ - size_) throw std::length_error("ByteBlocks past its maximum capacity");
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) grow();
    Block& last = blocks_.back();
    const std::size_t n = std::min(bytes.size(), last.capacity - last.used);
    std::memcpy(last.bytes + last.used, bytes.data(), n);
    last.used += n;
    size_ += n;
    bytes.remove_prefix(n);
  }
}

std::vector<std::string_view> ByteBlocks::pieces(std::size_t offset, std::size_t length) const {
  std::vector<std::string_view> out;
  if (offset > size_) throw std::out_of_range("ByteBlocks: offset past the end");
  std::size_t left = std::min(length, size_ - offset);
  for (const Block& b : blocks_) {
    if (left == 0) break;
    if (offset >= b.used) {
      offset -= b.used;
      continue;
    }
    const std::size_t n = std::min(left, b.used - offset);
    out.emplace_back(b.bytes + offset, n);
    left -= n;
    offset = 0;
  }
  return out;
}

std::string ByteBlocks::copy(std::size_t offset, std::size_t length) const {
  std::string out;
  for (const auto piece : pieces(offset, length)) out.append(piece);
  return out;
}

ByteBlocks blocks_of(std::string_view text) {
  ByteBlocks blocks;
  blocks.reserve(text.size());
  blocks.append(text);
  return blocks;
}

std::string joined(const ByteBlocks& blocks) { return blocks.copy(0, ByteBlocks::npos); }

}  // namespace bridge
