#include "server/outbound/byte_blocks.hpp"

#include <gtest/gtest.h>

namespace bridge {
namespace {

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 251);
  return s;
}

// Bytes arrive in pieces of every size; whatever the blocks, they read back in order,
// whole and in any range, and nothing is allocated past the maximum.
TEST(ByteBlocks, PiecesReadBackInOrderAcrossBlocks) {
  const std::string text = pattern(3'000'000);
  struct Case {
    const char* name;
    std::size_t reserve;  // 0: no declared length
    std::size_t step;     // bytes per append
    std::size_t max;
  } cases[] = {
      {"declared length, one block", text.size(), 16384, ByteBlocks::npos},
      {"no length, small pieces", 0, 333, ByteBlocks::npos},
      {"no length, large pieces", 0, 1'000'001, ByteBlocks::npos},
      {"declared too short", 100'000, 4096, ByteBlocks::npos},
      {"no length, bounded", 0, 5000, text.size()},
  };
  for (const auto& c : cases) {
    ByteBlocks blocks(c.max);
    blocks.reserve(c.reserve);
    for (std::size_t at = 0; at < text.size(); at += c.step) blocks.append(std::string_view(text).substr(at, c.step));
    EXPECT_EQ(blocks.size(), text.size()) << c.name;
    EXPECT_LE(blocks.capacity(), c.max) << c.name;
    if (c.reserve == text.size()) {
      EXPECT_EQ(blocks.pieces().size(), 1u) << c.name;
    }
    EXPECT_EQ(joined(blocks), text) << c.name;
    for (const auto& [offset, length] : {std::pair<std::size_t, std::size_t>{0, 10},
                                         {65530, 20},
                                         {131070, 700'000},
                                         {text.size() - 3, ByteBlocks::npos},
                                         {text.size(), 5}}) {
      std::string read;
      for (const auto piece : blocks.pieces(offset, length)) read.append(piece);
      EXPECT_EQ(read, text.substr(offset, length)) << c.name << " at " << offset;
    }
  }
}

TEST(ByteBlocks, RoomIsWrittenInPlaceUpToTheMaximum) {
  ByteBlocks blocks(100'000);
  std::string written;
  for (;;) {
    const auto room = blocks.room(30'000);
    if (room.empty()) break;
    EXPECT_LE(room.size(), 30'000u);
    for (auto& c : room) c = static_cast<char>('a' + written.size() % 26), written += c;
    blocks.commit(room.size());
  }
  EXPECT_EQ(blocks.size(), 100'000u);
  EXPECT_EQ(blocks.capacity(), 100'000u);
  EXPECT_EQ(joined(blocks), written);
  EXPECT_THROW(blocks.append("x"), std::length_error);
}

}  // namespace
}  // namespace bridge
