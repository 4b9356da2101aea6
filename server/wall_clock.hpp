#pragma once
// The wall clock that records and token lifetimes are stamped with.
#include <functional>

namespace bridge {

// Wall-clock seconds since the Unix epoch, with fractions; tests replace it.
using WallClock = std::function<double()>;
double system_wall_clock();

}  // namespace bridge
