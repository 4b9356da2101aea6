#include "server/wall_clock.hpp"

#include <chrono>

namespace bridge {

double system_wall_clock() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace bridge
