#pragma once
// The bridge's route table.
#include "server/http/http_app.hpp"

namespace bridge {

// The application with every route of the bridge.
App make_app();

}  // namespace bridge
