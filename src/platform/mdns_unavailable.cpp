// Builds without the system's mDNS responder: nothing is ever published, so the phone link runs
// unadvertised and phones that know the address still connect.

#include "platform/mdns.h"

namespace vt::platform {

struct Advertisement::Impl {};

core::Result<std::unique_ptr<Advertisement>> Advertisement::publish(
    const ServiceAdvert&, std::function<void(const AdvertState&)>) {
    return core::fail("No mDNS responder in this build.");
}

Advertisement::Advertisement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Advertisement::~Advertisement() = default;

AdvertState Advertisement::state() const {
    return {};
}

}  // namespace vt::platform
