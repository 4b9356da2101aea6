#pragma once
// The parts of a whole service that its window uses, as main hands them over.
#include "server/service/bridge_service.hpp"
#include "window/bridge_gui.hpp"

namespace bridge {

inline GuiServices gui_services(BridgeService& service) {
  return {service.frame().settings(), service.history(), service.uploads().session_ids(), service.account().tokens(),
          service.frame().window(),   service,           service.frame().log_sink()};
}

}  // namespace bridge
