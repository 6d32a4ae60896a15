// Interfaces and the IPv4 default route read through one rtnetlink socket (RTM_GETLINK and
// RTM_GETROUTE dumps), so the kind of a virtual interface is known (IFLA_INFO_KIND), which
// getifaddrs does not tell.

#include "platform/network_adapters.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/os_error.h"

namespace vt::platform {
namespace {

class Socket {
public:
    Socket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Sends one dump request and hands each answered message to `each` until the dump is done.
core::Result<void> dump(const Socket& sock, std::uint16_t type, std::uint32_t seq, const void* body,
                        std::size_t body_size, const std::function<void(const nlmsghdr&)>& each) {
    struct {
        nlmsghdr head;
        std::array<char, 64> body;
    } request{};
    request.head.nlmsg_len = NLMSG_LENGTH(body_size);
    request.head.nlmsg_type = type;
    request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.head.nlmsg_seq = seq;
    std::memcpy(NLMSG_DATA(&request.head), body, body_size);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(sock.fd(), &request, request.head.nlmsg_len, 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return core::os_failure(errno);

    // Large enough for a full dump message of the kernel (it sizes them to a page or 32 KiB).
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::recv(sock.fd(), buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return core::os_failure(errno);
        }
        int left = int(got);
        for (auto* m = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(m, left);
             m = NLMSG_NEXT(m, left)) {
            if (m->nlmsg_seq != seq) continue;
            if (m->nlmsg_type == NLMSG_DONE) return {};
            if (m->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
                if (e->error == 0) return {};
                return core::os_failure(-e->error);
            }
            each(*m);
        }
    }
}

// Calls `f` with each attribute of the run that starts at `first`.
template <class F>
void for_each_attribute(const void* first, int length, F&& f) {
    for (auto* a = static_cast<const rtattr*>(first); RTA_OK(a, length); a = RTA_NEXT(a, length))
        f(*a);
}

std::string attribute_text(const rtattr& a) {
    const auto* text = static_cast<const char*>(RTA_DATA(&a));
    return std::string(text, strnlen(text, RTA_PAYLOAD(&a)));
}

NetworkAdapter read_link(const nlmsghdr& m) {
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&m));
    NetworkAdapter adapter;
    adapter.index = unsigned(info->ifi_index);
    adapter.link_type = info->ifi_type;
    adapter.up = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
    for_each_attribute(IFLA_RTA(info), int(IFLA_PAYLOAD(&m)), [&](const rtattr& a) {
        if (a.rta_type == IFLA_IFNAME) {
            adapter.name = attribute_text(a);
        } else if (a.rta_type == IFLA_ADDRESS) {
            const auto* bytes = static_cast<const std::uint8_t*>(RTA_DATA(&a));
            adapter.address.assign(bytes, bytes + RTA_PAYLOAD(&a));
        } else if (a.rta_type == IFLA_LINKINFO) {
            for_each_attribute(RTA_DATA(&a), int(RTA_PAYLOAD(&a)), [&](const rtattr& nested) {
                if (nested.rta_type == IFLA_INFO_KIND) adapter.kind = attribute_text(nested);
            });
        }
    });
    return adapter;
}

// The interfaces that an IPv4 default route of the main table leaves through (one, or several
// for a multipath route).
void read_default_route(const nlmsghdr& m, std::set<unsigned>& through) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&m));
    if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return;
    unsigned table = route->rtm_table;
    std::set<unsigned> found;
    for_each_attribute(RTM_RTA(route), int(RTM_PAYLOAD(&m)), [&](const rtattr& a) {
        if (a.rta_type == RTA_TABLE) {
            std::memcpy(&table, RTA_DATA(&a), sizeof(std::uint32_t));
        } else if (a.rta_type == RTA_OIF) {
            std::uint32_t index = 0;
            std::memcpy(&index, RTA_DATA(&a), sizeof index);
            found.insert(index);
        } else if (a.rta_type == RTA_MULTIPATH) {
            int left = int(RTA_PAYLOAD(&a));
            for (auto* hop = static_cast<const rtnexthop*>(RTA_DATA(&a)); RTNH_OK(hop, left);
                 left -= int(hop->rtnh_len), hop = RTNH_NEXT(hop))
                found.insert(unsigned(hop->rtnh_ifindex));
        }
    });
    if (table == RT_TABLE_MAIN) through.insert(found.begin(), found.end());
}

bool is_wireless(const std::string& name) {
    // A name never holds "/", and "." or ".." are no interface names.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return false;
    const std::filesystem::path device = std::filesystem::path("/sys/class/net") / name;
    std::error_code ec;
    return std::filesystem::exists(device / "wireless", ec) ||
           std::filesystem::exists(device / "phy80211", ec);
}

}  // namespace

core::Result<std::vector<NetworkAdapter>> network_adapters() {
    Socket sock;
    if (sock.fd() < 0) return core::os_failure(errno);

    std::vector<NetworkAdapter> adapters;
    ifinfomsg links{};
    links.ifi_family = AF_UNSPEC;
    if (auto done = dump(sock, RTM_GETLINK, 1, &links, sizeof links,
                         [&](const nlmsghdr& m) {
                             if (m.nlmsg_type == RTM_NEWLINK) adapters.push_back(read_link(m));
                         });
        !done)
        return std::unexpected(done.error());

    std::set<unsigned> through;
    rtmsg routes{};
    routes.rtm_family = AF_INET;
    if (auto done = dump(sock, RTM_GETROUTE, 2, &routes, sizeof routes,
                         [&](const nlmsghdr& m) {
                             if (m.nlmsg_type == RTM_NEWROUTE) read_default_route(m, through);
                         });
        !done)
        return std::unexpected(done.error());

    for (auto& adapter : adapters) {
        adapter.default_route = through.contains(adapter.index);
        adapter.wireless = is_wireless(adapter.name);
    }
    // The dump walks the kernel's table, whose order is not promised to be by index.
    std::ranges::sort(adapters, {}, &NetworkAdapter::index);
    return adapters;
}

}  // namespace vt::platform
