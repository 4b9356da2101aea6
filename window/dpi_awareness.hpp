#pragma once

namespace bridge {

// On Windows, asks for per-monitor DPI awareness, else system DPI awareness, so Tk
// draws sharp text on scaled displays. Does nothing elsewhere; results are not examined.
void declare_dpi_awareness();

}  // namespace bridge
