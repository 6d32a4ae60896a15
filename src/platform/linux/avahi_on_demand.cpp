// Avahi's client libraries, opened on first use (see on_demand.h): only a started phone link
// publishes its service.

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "platform/linux/on_demand.h"

// Defines the Avahi calls the program uses under their own names, each bound to whichever of the
// two libraries exports it: client and entry group calls to one, the polling thread, string lists
// and name helpers to the other. Status calls need the error fallback because AVAHI_OK is 0: under
// the plain macro a missing library would look like a published service. The plain fallback suits
// the rest: avahi_is_valid_host_name answers 0, meaning not valid, and constructors answer null.
// With the common library missing, avahi_strerror gives the same text for every code. Names from
// the avahi_alternative calls belong to the caller, who releases them with avahi_free.
VT_ON_DEMAND_LIBRARY(libavahi_client, "libavahi-client.so.3")
VT_ON_DEMAND_LIBRARY(libavahi_common, "libavahi-common.so.3")

// Where a library is missing, calls answering a status answer AVAHI_ERR_NOT_SUPPORTED, the
// error text says so, and the others answer no object.
#define VT_AVAHI_CLIENT(R, name, params, args) VT_ON_DEMAND(libavahi_client, R, name, params, args)
#define VT_AVAHI_CLIENT_STATUS(R, name, params, args) \
    VT_ON_DEMAND_OR(libavahi_client, R, name, params, args, AVAHI_ERR_NOT_SUPPORTED)
#define VT_AVAHI_COMMON(R, name, params, args) VT_ON_DEMAND(libavahi_common, R, name, params, args)
#define VT_AVAHI_COMMON_STATUS(R, name, params, args) \
    VT_ON_DEMAND_OR(libavahi_common, R, name, params, args, AVAHI_ERR_NOT_SUPPORTED)

VT_ON_DEMAND_OR(libavahi_common, const char*, avahi_strerror, (int error), (error),
                "the system's multicast DNS library (Avahi) is missing")

// clang-format off
VT_AVAHI_CLIENT(void, avahi_client_free, (AvahiClient* a0), (a0))
VT_AVAHI_CLIENT(AvahiClientState, avahi_client_get_state, (AvahiClient* a0), (a0))
VT_AVAHI_CLIENT(AvahiClient*, avahi_client_new, (const AvahiPoll* a0, AvahiClientFlags a1, AvahiClientCallback a2, void* a3, int* a4), (a0, a1, a2, a3, a4))
VT_AVAHI_CLIENT_STATUS(int, avahi_entry_group_add_address, (AvahiEntryGroup* a0, AvahiIfIndex a1, AvahiProtocol a2, AvahiPublishFlags a3, const char* a4, const AvahiAddress* a5), (a0, a1, a2, a3, a4, a5))
VT_AVAHI_CLIENT_STATUS(int, avahi_entry_group_add_service_strlst, (AvahiEntryGroup* a0, AvahiIfIndex a1, AvahiProtocol a2, AvahiPublishFlags a3, const char* a4, const char* a5, const char* a6, const char* a7, uint16_t a8, AvahiStringList* a9), (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))
VT_AVAHI_CLIENT_STATUS(int, avahi_entry_group_commit, (AvahiEntryGroup* a0), (a0))
VT_AVAHI_CLIENT(AvahiEntryGroup*, avahi_entry_group_new, (AvahiClient* a0, AvahiEntryGroupCallback a1, void* a2), (a0, a1, a2))
VT_AVAHI_CLIENT_STATUS(int, avahi_entry_group_reset, (AvahiEntryGroup* a0), (a0))
VT_AVAHI_COMMON(char*, avahi_alternative_host_name, (const char* a0), (a0))
VT_AVAHI_COMMON(char*, avahi_alternative_service_name, (const char* a0), (a0))
VT_AVAHI_COMMON(struct timeval*, avahi_elapse_time, (struct timeval* a0, unsigned a1, unsigned a2), (a0, a1, a2))
VT_AVAHI_COMMON(void, avahi_free, (void* a0), (a0))
VT_AVAHI_COMMON(int, avahi_is_valid_host_name, (const char* a0), (a0))
VT_AVAHI_COMMON(AvahiStringList*, avahi_string_list_add_pair, (AvahiStringList* a0, const char* a1, const char* a2), (a0, a1, a2))
VT_AVAHI_COMMON(void, avahi_string_list_free, (AvahiStringList* a0), (a0))
VT_AVAHI_COMMON(void, avahi_threaded_poll_free, (AvahiThreadedPoll* a0), (a0))
VT_AVAHI_COMMON(const AvahiPoll*, avahi_threaded_poll_get, (AvahiThreadedPoll* a0), (a0))
VT_AVAHI_COMMON(AvahiThreadedPoll*, avahi_threaded_poll_new, (), ())
VT_AVAHI_COMMON_STATUS(int, avahi_threaded_poll_start, (AvahiThreadedPoll* a0), (a0))
VT_AVAHI_COMMON_STATUS(int, avahi_threaded_poll_stop, (AvahiThreadedPoll* a0), (a0))
// clang-format on
