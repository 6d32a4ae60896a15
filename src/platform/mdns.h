#pragma once
// Advertising a service on the home network by DNS-SD over multicast DNS, through the system's
// mDNS responder. The responder answers queries, probes for conflicts and follows the
// interfaces' addresses on a thread of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace vt::platform {

struct ServiceAdvert {
    std::string instance;  // "Vellumtide 0a1b2c3d"
    std::string type;      // "_vellumtide._tcp"
    // The host name the service points at, without ".local." ("vellumtide-0a1b2c3d"); it is
    // published with the A and AAAA records of the interfaces' addresses, kept current.
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // key, value
};

// What is on the network now, as the responder settled it (a name taken by another device is
// replaced by the responder's alternative, as DNS-SD says).
struct AdvertState {
    bool established = false;
    std::string instance;
    std::string host;
    // The addresses the host name stands for, as text, in a stable order.
    std::vector<std::string> addresses;
};

class Advertisement {
public:
    // Registers the service with the system's responder. Fails with the responder's own text
    // (for example when it is not running); the caller's service works unadvertised then.
    // `changed` (optional) is called on the responder's thread whenever the state changes; it
    // must not destroy the Advertisement (the destructor joins that thread).
    static core::Result<std::unique_ptr<Advertisement>> publish(
        const ServiceAdvert& advert, std::function<void(const AdvertState&)> changed = {});
    // Withdraws the service (the responder sends the goodbyes) without waiting for it.
    ~Advertisement();
    Advertisement(const Advertisement&) = delete;
    Advertisement& operator=(const Advertisement&) = delete;

    // Any thread.
    AdvertState state() const;

    struct Impl;
    explicit Advertisement(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vt::platform
