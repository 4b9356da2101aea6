// The history file loader: any bytes as a file; what loads must write back and load
// again, and its records must write back what their elements hold.
#include <cstdint>
#include <string>

#include "server/history/history_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto records = bridge::parse_history_file(bytes);
  if (!records) return 0;
  const std::string text = bridge::history_file_text(*records);
  if (text != bridge::history_file_text(*bridge::parse_history_records(bytes))) __builtin_trap();
  const auto again = bridge::parse_history_file(text);
  if (!again || again->size() != records->size()) __builtin_trap();
  return 0;
}
