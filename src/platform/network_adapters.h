#pragma once
// The network interfaces of this computer (of the network namespace the program runs in), as
// facts the remote-control answer chooses its hardware address from.

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace vt::platform {

// The link type of Ethernet frames (ARPHRD_ETHER). Wired and Wi-Fi interfaces have it, and so
// do many virtual ones (bridges, veth, dummy, tap), which `kind` tells apart.
inline constexpr std::uint16_t kEthernetLink = 1;

struct NetworkAdapter {
    unsigned index = 0;  // the kernel's interface index
    std::string name;
    std::uint16_t link_type = 0;        // ARPHRD_* number
    std::vector<std::uint8_t> address;  // the hardware address, any length
    // Administratively up and with its link running (IFF_UP and IFF_RUNNING).
    bool up = false;
    // The virtual driver's kind ("veth", "bridge", "dummy", "tun", ...); empty for hardware.
    std::string kind;
    // A Wi-Fi interface (it has a `wireless` or `phy80211` entry in sysfs).
    bool wireless = false;
    // The main table's IPv4 default route leaves through this interface.
    bool default_route = false;
};

// Every interface in the kernel's order (rising interface index). Any thread; reads the links
// and routes through a netlink socket of its own. Fails with the system's error text.
core::Result<std::vector<NetworkAdapter>> network_adapters();

}  // namespace vt::platform
