#include "server/service/service_frame.hpp"

#include <utility>

namespace bridge {

ServiceFrame::ServiceFrame(Settings settings, ServiceSeams seams)
    : settings_(std::move(settings)), seams_(std::move(seams)), cors_(CorsPolicy::from_settings(settings_)) {}

}  // namespace bridge
