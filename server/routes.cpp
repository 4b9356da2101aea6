#include "server/http_app.hpp"
#include "server/status_route.hpp"

namespace bridge {

App make_app() {
  App app;
  app.add_route("GET", "/status", status);
  return app;
}

}  // namespace bridge
