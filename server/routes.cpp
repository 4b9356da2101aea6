#include "server/routes.hpp"

#include "server/account/disconnect.hpp"
#include "server/account/oauth_flow.hpp"
#include "server/account/roblox_auth.hpp"
#include "server/account/status_route.hpp"
#include "server/focus_route.hpp"
#include "server/http/event_stream.hpp"
#include "server/upload/model_import.hpp"
#include "server/upload/upload_status.hpp"

namespace bridge {

App make_app() {
  App app;
  app.add_route("GET", "/status", status);
  app.add_route("GET", "/roblox/authorize", roblox_authorize, true);  // adds a pending authorization
  app.add_route("POST", "/connect", connect);
  app.add_route("GET", "/roblox/callback", oauth_callback);
  app.add_route("POST", "/import", import_model);
  app.add_route("GET", "/upload-status/{operation_id}", upload_status);
  app.add_route("POST", "/disconnect", disconnect);
  app.add_route("GET", "/events", events);
  app.add_route("POST", "/focus", focus_bridge);
  return app;
}

}  // namespace bridge
