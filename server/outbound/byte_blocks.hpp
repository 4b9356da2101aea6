#pragma once
// Bytes kept where they were written: one block reserved up front when the total is
// known, else blocks added as they fill. Written bytes never move, so a large body is
// never copied to grow, and any range of it can be read where it lies.
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {

class ByteBlocks {
 public:
  static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

  ByteBlocks() = default;
  // Room is never allocated past `max_capacity` bytes in all.
  explicit ByteBlocks(std::size_t max_capacity) : max_capacity_(max_capacity) {}
  ByteBlocks(ByteBlocks&&) noexcept = default;
  ByteBlocks& operator=(ByteBlocks&&) noexcept = default;
  ByteBlocks(const ByteBlocks&) = delete;
  ByteBlocks& operator=(const ByteBlocks&) = delete;

  // One block for `total` bytes (capped at the maximum), if nothing is held yet.
  void reserve(std::size_t total);
  // Throws std::length_error past the maximum capacity.
  void append(std::string_view bytes);
  // Free room at the end to write up to `want` bytes into in place (at least one,
  // unless the maximum is reached); commit() then counts what was written.
  std::span<char> room(std::size_t want);
  void commit(std::size_t written);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }  // bytes allocated

  // The bytes of [offset, offset + length) (to the end when npos) as they lie, in order.
  std::vector<std::string_view> pieces(std::size_t offset = 0, std::size_t length = npos) const;
  // Copies [offset, offset + length) out: for small reads across a block border.
  std::string copy(std::size_t offset, std::size_t length) const;

 private:
  struct Block {
    std::unique_ptr<char[]> storage;
    char* bytes = nullptr;  // within storage
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  // A block of the next size: doubling with what is held, within the maximum.
  void grow();
  void add_block(std::size_t size);

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t max_capacity_ = npos;
};

// The bytes of `text` as blocks of their own (one copy; for small parts and tests).
ByteBlocks blocks_of(std::string_view text);
// All bytes joined (a copy; for small bodies and tests).
std::string joined(const ByteBlocks& blocks);

}  // namespace bridge
