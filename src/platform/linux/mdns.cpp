// The advertisement through Avahi: an avahi-client on an AvahiThreadedPoll of its own, with two
// entry groups: one for the host name's address records, one for the service (SRV, TXT, PTR).
// Two groups, because a conflict is reported per group: a collision in the host group means the
// host name is taken, one in the service group means the instance name is taken, and each is
// resolved with Avahi's alternative for that name. A netlink socket on the same poll follows the
// interfaces' addresses and re-publishes the host group when they change.
//
// Threads: everything below Impl's "poll thread" line runs on the poll's thread, which holds the
// poll's lock while it calls us; before the poll starts, publish() is the only thread touching
// it. The published state is also behind Impl::mutex for state() on any thread.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <tuple>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "platform/mdns.h"

namespace vt::platform {
namespace {

// How long to wait before trying again after the bus or the daemon failed us (doubling up to
// the last figure), so a daemon that restarts is found again without spinning.
constexpr unsigned kFirstRetryMs = 250;
constexpr unsigned kLastRetryMs = 8000;
// Alternative names tried at once when adding records reports a local conflict; each one
// changes the name, so only a responder that refuses every name reaches this.
constexpr int kMaxRenames = 64;

struct HostAddress {
    int interface = 0;
    int family = 0;
    std::array<unsigned char, 16> bytes{};

    auto key() const { return std::tie(interface, family, bytes); }
    bool operator<(const HostAddress& o) const { return key() < o.key(); }
    bool operator==(const HostAddress& o) const { return key() == o.key(); }

    std::string text() const {
        char out[INET6_ADDRSTRLEN] = {};
        return ::inet_ntop(family, bytes.data(), out, sizeof out) ? out : "";
    }

    AvahiAddress avahi() const {
        AvahiAddress a{};
        if (family == AF_INET) {
            a.proto = AVAHI_PROTO_INET;
            std::memcpy(&a.data.ipv4.address, bytes.data(), 4);
        } else {
            a.proto = AVAHI_PROTO_INET6;
            std::memcpy(a.data.ipv6.address, bytes.data(), 16);
        }
        return a;
    }
};

int interface_index(const char* label) {
    // An alias label ("eth0:1") names its interface before the colon.
    std::string name(label);
    if (auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    return static_cast<int>(::if_nametoindex(name.c_str()));
}

// The addresses of the interfaces that are up, other than loopback, sorted.
std::vector<HostAddress> interface_addresses() {
    std::vector<HostAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        HostAddress a;
        a.family = i->ifa_addr->sa_family;
        if (a.family == AF_INET) {
            std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
        } else if (a.family == AF_INET6) {
            std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                        16);
        } else {
            continue;
        }
        a.interface = interface_index(i->ifa_name);
        if (a.interface > 0) out.push_back(a);
    }
    ::freeifaddrs(list);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::string fqdn(const std::string& host) {
    return host + ".local";
}

struct StringList {
    AvahiStringList* list = nullptr;
    ~StringList() { avahi_string_list_free(list); }
};

}  // namespace

struct Advertisement::Impl {
    Impl(ServiceAdvert a, std::function<void(const AdvertState&)> c)
        : advert(std::move(a)),
          changed(std::move(c)),
          instance(advert.instance),
          host(advert.host) {}
    ~Impl();

    const ServiceAdvert advert;
    const std::function<void(const AdvertState&)> changed;

    mutable std::mutex mutex;
    AdvertState published;  // guarded by mutex

    AvahiThreadedPoll* poll = nullptr;
    const AvahiPoll* api = nullptr;
    bool started = false;  // the poll thread runs; `changed` is called from then on

    // ---- poll thread (or publish() before the poll starts) ----
    AvahiClient* client = nullptr;
    AvahiEntryGroup* host_group = nullptr;
    AvahiEntryGroup* service_group = nullptr;
    int netlink = -1;
    AvahiWatch* netlink_watch = nullptr;
    AvahiTimeout* reconnect_timer = nullptr;
    unsigned retry_ms = kFirstRetryMs;
    std::string instance;                // the name as it stands after any renames
    std::string host;                    // likewise, without ".local"
    std::vector<HostAddress> addresses;  // what the host group holds
    bool host_records = false;           // the host group holds at least one address record
    bool host_established = false;
    bool service_established = false;
    int hard_error = AVAHI_OK;  // a failure that no rename or retry mends (a bad advert)

    void open_netlink();
    void on_client(AvahiClient* c, AvahiClientState s);
    void on_group(AvahiEntryGroup* g, AvahiEntryGroupState s);
    void on_addresses_changed();
    void reconnect();
    void schedule_reconnect(unsigned ms);
    void drop_groups();
    bool register_host();
    void register_service();
    void register_all() {
        register_host();
        register_service();
    }
    void report();
};

Advertisement::Impl::~Impl() {
    // Stopping joins the poll thread; afterwards everything here is ours alone.
    if (started) avahi_threaded_poll_stop(poll);
    // Freeing the client closes its bus connection first, so the daemon drops our groups and
    // sends the goodbyes on its own time; nothing here waits for them.
    if (client) avahi_client_free(client);
    if (netlink_watch) api->watch_free(netlink_watch);
    if (reconnect_timer) api->timeout_free(reconnect_timer);
    if (netlink >= 0) ::close(netlink);
    if (poll) avahi_threaded_poll_free(poll);
}

void Advertisement::Impl::report() {
    AdvertState now;
    // A computer without addresses (or whose addresses the responder refused) still has its
    // service record; it is established without the host group.
    now.established = service_established && (host_established || !host_records);
    now.instance = instance;
    now.host = host;
    if (host_records)
        for (const HostAddress& address : addresses) now.addresses.push_back(address.text());
    {
        std::lock_guard lock(mutex);
        if (now.established == published.established && now.instance == published.instance &&
            now.host == published.host && now.addresses == published.addresses)
            return;
        published = now;
    }
    if (started && changed) changed(now);
}

void Advertisement::Impl::drop_groups() {
    if (host_group) avahi_entry_group_reset(host_group);
    if (service_group) avahi_entry_group_reset(service_group);
    host_established = service_established = false;
}

// Publishes the host name's address records; on a local conflict takes the alternative host
// name. Answers whether the host name changed (the service's SRV record must follow it).
bool Advertisement::Impl::register_host() {
    if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return false;
    if (!host_group && !(host_group = avahi_entry_group_new(
                             client,
                             [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) {
                                 static_cast<Impl*>(self)->on_group(g, s);
                             },
                             this))) {
        schedule_reconnect(retry_ms);
        return false;
    }
    const std::string before = host;
    addresses = interface_addresses();
    for (int attempt = 0; attempt < kMaxRenames; ++attempt) {
        avahi_entry_group_reset(host_group);
        host_established = false;
        host_records = false;
        bool collided = false;
        const std::string name = fqdn(host);
        for (const HostAddress& address : addresses) {
            AvahiAddress a = address.avahi();
            // No reverse (PTR) record: the responder publishes those for its own host name, and
            // a second owner of the same address's reverse name would conflict with it.
            int r = avahi_entry_group_add_address(host_group, address.interface, AVAHI_PROTO_UNSPEC,
                                                  AVAHI_PUBLISH_NO_REVERSE, name.c_str(), &a);
            if (r == AVAHI_ERR_COLLISION) {
                collided = true;
                break;
            }
            if (r == AVAHI_OK) host_records = true;
            // Any other refusal concerns that one address (an interface the responder does not
            // serve); the others still make the name resolvable.
        }
        if (!collided) break;
        char* next = avahi_alternative_host_name(host.c_str());
        host = next;
        avahi_free(next);
    }
    if (host_records) avahi_entry_group_commit(host_group);
    report();
    return host != before;
}

// Publishes the service instance pointing at the current host name; on a local conflict takes
// the alternative instance name.
void Advertisement::Impl::register_service() {
    if (!client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    if (!service_group && !(service_group = avahi_entry_group_new(
                                client,
                                [](AvahiEntryGroup* g, AvahiEntryGroupState s, void* self) {
                                    static_cast<Impl*>(self)->on_group(g, s);
                                },
                                this))) {
        schedule_reconnect(retry_ms);
        return;
    }
    StringList txt;
    for (auto it = advert.txt.rbegin(); it != advert.txt.rend(); ++it)
        txt.list = avahi_string_list_add_pair(txt.list, it->first.c_str(), it->second.c_str());
    const std::string target = fqdn(host);
    for (int attempt = 0; attempt < kMaxRenames; ++attempt) {
        avahi_entry_group_reset(service_group);
        service_established = false;
        int r = avahi_entry_group_add_service_strlst(
            service_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
            instance.c_str(), advert.type.c_str(), "local", target.c_str(), advert.port, txt.list);
        if (r == AVAHI_ERR_COLLISION) {
            char* next = avahi_alternative_service_name(instance.c_str());
            instance = next;
            avahi_free(next);
            continue;
        }
        if (r < 0) {
            hard_error = r;
            report();
            return;
        }
        avahi_entry_group_commit(service_group);
        break;
    }
    report();
}

void Advertisement::Impl::on_group(AvahiEntryGroup* g, AvahiEntryGroupState s) {
    const bool is_host = g == host_group;
    switch (s) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            (is_host ? host_established : service_established) = true;
            retry_ms = kFirstRetryMs;
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            // Another device on the network owns the name: take the alternative DNS-SD gives
            // and probe again.
            if (is_host) {
                char* next = avahi_alternative_host_name(host.c_str());
                host = next;
                avahi_free(next);
                register_all();
            } else {
                char* next = avahi_alternative_service_name(instance.c_str());
                instance = next;
                avahi_free(next);
                register_service();
            }
            return;
        case AVAHI_ENTRY_GROUP_FAILURE:
            // The daemon gave up on the group: start over with a fresh connection shortly.
            (is_host ? host_established : service_established) = false;
            schedule_reconnect(retry_ms);
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
    report();
}

void Advertisement::Impl::on_client(AvahiClient* c, AvahiClientState s) {
    client = c;  // during avahi_client_new the callback comes before the pointer is returned
    switch (s) {
        case AVAHI_CLIENT_S_RUNNING:
            register_all();
            return;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The responder is (re)claiming its own host name; our records wait for it.
            drop_groups();
            break;
        case AVAHI_CLIENT_FAILURE:
            // The daemon went away (or the bus did): the groups are gone with the connection.
            // A new client that waits for the daemon to come back re-registers everything.
            host_established = service_established = false;
            schedule_reconnect(0);
            break;
        case AVAHI_CLIENT_CONNECTING:
            break;
    }
    report();
}

void Advertisement::Impl::schedule_reconnect(unsigned ms) {
    timeval when;
    avahi_elapse_time(&when, ms, 0);
    retry_ms = std::min(retry_ms * 2, kLastRetryMs);  // until something is established again
    if (reconnect_timer) {
        api->timeout_update(reconnect_timer, &when);
        return;
    }
    reconnect_timer = api->timeout_new(
        api, &when, [](AvahiTimeout*, void* self) { static_cast<Impl*>(self)->reconnect(); }, this);
}

// Runs from the timer, never inside the client's own callback, so freeing the client is safe.
void Advertisement::Impl::reconnect() {
    api->timeout_update(reconnect_timer, nullptr);
    host_group = service_group = nullptr;  // freed with the client
    if (client) avahi_client_free(client);
    client = nullptr;
    host_established = service_established = false;
    int error = 0;
    AvahiClient* c = avahi_client_new(
        api, AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient* c, AvahiClientState s, void* self) {
            static_cast<Impl*>(self)->on_client(c, s);
        },
        this, &error);
    if (!c) schedule_reconnect(retry_ms);  // the bus itself is missing: try again later
    report();
}

void Advertisement::Impl::open_netlink() {
    netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (netlink < 0) return;  // addresses are then taken once, at each registration
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(netlink, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(netlink);
        netlink = -1;
        return;
    }
    netlink_watch = api->watch_new(
        api, netlink, AVAHI_WATCH_IN,
        [](AvahiWatch*, int, AvahiWatchEvent, void* self) {
            static_cast<Impl*>(self)->on_addresses_changed();
        },
        this);
}

void Advertisement::Impl::on_addresses_changed() {
    // The messages only say that something changed; the set is read afresh (an overrun,
    // ENOBUFS, loses messages but not that).
    std::array<char, 8192> buffer;
    while (::recv(netlink, buffer.data(), buffer.size(), 0) > 0 || errno == ENOBUFS ||
           errno == EINTR) {
    }
    if (interface_addresses() == addresses) return;
    if (register_host()) register_service();
}

Advertisement::Advertisement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Advertisement::~Advertisement() = default;

AdvertState Advertisement::state() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->published;
}

core::Result<std::unique_ptr<Advertisement>> Advertisement::publish(
    const ServiceAdvert& advert, std::function<void(const AdvertState&)> changed) {
    auto impl = std::make_unique<Impl>(advert, std::move(changed));
    impl->published.instance = advert.instance;
    impl->published.host = advert.host;
    if (!avahi_is_valid_host_name(advert.host.c_str()))
        return core::fail(avahi_strerror(AVAHI_ERR_INVALID_HOST_NAME));

    if (!(impl->poll = avahi_threaded_poll_new()))
        return core::fail(avahi_strerror(AVAHI_ERR_NO_MEMORY));
    impl->api = avahi_threaded_poll_get(impl->poll);
    impl->open_netlink();

    // Without NO_FAIL, a missing daemon fails here at once with Avahi's own text; later
    // clients (after the daemon went away) wait for it instead.
    int error = 0;
    AvahiClient* client = avahi_client_new(
        impl->api, AvahiClientFlags(0),
        [](AvahiClient* c, AvahiClientState s, void* self) {
            static_cast<Impl*>(self)->on_client(c, s);
        },
        impl.get(), &error);
    if (!client) {
        impl->client = nullptr;  // the callback may have seen it before avahi_client_new freed it
        return core::fail(avahi_strerror(error));
    }
    impl->client = client;
    if (impl->hard_error != AVAHI_OK) return core::fail(avahi_strerror(impl->hard_error));

    impl->started = true;
    if (avahi_threaded_poll_start(impl->poll) < 0) {
        impl->started = false;
        return core::fail(avahi_strerror(AVAHI_ERR_FAILURE));
    }
    return std::make_unique<Advertisement>(std::move(impl));
}

}  // namespace vt::platform
