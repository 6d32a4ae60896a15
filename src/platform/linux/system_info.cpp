#include "platform/system_info.h"

#include <dlfcn.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

// libpci's header declares C functions without saying so to C++.
extern "C" {
#include <pci/pci.h>
}

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vt::platform {

std::optional<SpaceOnDisk> space_on_disk(const std::filesystem::path& mount) {
    struct statvfs stats {};
    if (::statvfs(mount.c_str(), &stats) != 0) return std::nullopt;
    return SpaceOnDisk{.total = std::uint64_t(stats.f_blocks) * stats.f_frsize,
                       .free = std::uint64_t(stats.f_bfree) * stats.f_frsize};
}

std::optional<std::string> host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
    return std::string(name);
}

std::string machine_name() {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return names.machine;
}

#if defined(__x86_64__) || defined(__i386__)
std::string processor_brand() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) || eax < 0x80000004) return "";
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        unsigned regs[4] = {};
        __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        std::memcpy(brand + leaf * 16, regs, sizeof regs);
    }
    return std::string(brand, ::strnlen(brand, 48));
}
#else
std::string processor_brand() {
    return "";
}
#endif

std::optional<std::uint32_t> online_processors() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 1) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

namespace {

// The few declarations of the NVIDIA management library this program uses, from its public
// C interface (the library is loaded at run time; there is nothing to link against).
using NvmlReturn = int;
using NvmlDevice = struct NvmlDeviceOpaque*;
struct NvmlMemory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
constexpr NvmlReturn kNvmlSuccess = 0;

struct LibraryClose {
    void operator()(void* library) const { ::dlclose(library); }
};

template <typename F>
F symbol(void* library, const char* name) {
    return reinterpret_cast<F>(::dlsym(library, name));
}

}  // namespace

std::optional<std::uint64_t> nvidia_memory(const std::string& pci_address) {
    std::unique_ptr<void, LibraryClose> library(
        ::dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL));
    if (!library) return std::nullopt;
    auto init = symbol<NvmlReturn (*)()>(library.get(), "nvmlInit_v2");
    auto shutdown = symbol<NvmlReturn (*)()>(library.get(), "nvmlShutdown");
    auto by_bus_id = symbol<NvmlReturn (*)(const char*, NvmlDevice*)>(
        library.get(), "nvmlDeviceGetHandleByPciBusId_v2");
    auto memory_info =
        symbol<NvmlReturn (*)(NvmlDevice, NvmlMemory*)>(library.get(), "nvmlDeviceGetMemoryInfo");
    if (!init || !shutdown || !by_bus_id || !memory_info || init() != kNvmlSuccess)
        return std::nullopt;
    std::optional<std::uint64_t> total;
    NvmlDevice device = nullptr;
    NvmlMemory memory{};
    if (by_bus_id(pci_address.c_str(), &device) == kNvmlSuccess &&
        memory_info(device, &memory) == kNvmlSuccess)
        total = memory.total;
    shutdown();
    return total;
}

namespace {

void quiet(char*, ...) {}

// The names found so far, by database file and device. libpci's parsed database takes some
// 2 MB and is needed only until the program's few adapters are named, so it is freed after each
// lookup; the names are kept, and asking again for the same device costs no parse. The lock
// also serialises lookups, since libpci is not thread-safe.
std::mutex pci_lock;
std::map<std::tuple<std::filesystem::path, std::uint16_t, std::uint16_t>, std::string>&
pci_names() {
    static auto* names =
        new std::map<std::tuple<std::filesystem::path, std::uint16_t, std::uint16_t>,
                     std::string>();
    return *names;
}

struct PciFree {
    void operator()(pci_access* p) const { pci_cleanup(p); }
};

}  // namespace

std::string pci_device_name(const std::filesystem::path& ids_file, std::uint16_t vendor,
                            std::uint16_t device) {
    std::lock_guard guard(pci_lock);
    const auto key = std::make_tuple(ids_file, vendor, device);
    if (auto it = pci_names().find(key); it != pci_names().end()) return it->second;
    std::unique_ptr<pci_access, PciFree> access(pci_alloc());
    if (!access) return {};
    // A damaged database is a warning to libpci: it then answers numbers, and says nothing.
    access->warning = quiet;
    access->debug = quiet;
    pci_set_name_list_path(access.get(), ::strdup(ids_file.c_str()), 1);
    char name[512];
    // The database alone: no network lookups, and not the udev hardware database either.
    const char* found = pci_lookup_name(access.get(), name, sizeof name,
                                        PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE | PCI_LOOKUP_NO_HWDB,
                                        unsigned(vendor), unsigned(device));
    std::string out = found ? std::string(found) : std::string();
    pci_names().emplace(key, out);
    return out;
}

}  // namespace vt::platform
