#pragma once
// The hardware inventory of system_info: operating system, processor, memory, disks, graphics
// adapters and uptime, read fresh on each call. The files of /proc, /sys, /dev and /etc are
// read under a root folder ("/" normally, a copied tree in tests); what needs system calls
// comes through the functions of SystemSources.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "platform/system_info.h"

namespace vt::engine::detail {

struct SystemSources {
    std::filesystem::path root = "/";
    std::optional<std::string> host;
    std::string machine;                             // the kernel's machine name
    std::string processor_brand;                     // "" sends the reader to /proc/cpuinfo
    std::optional<std::uint32_t> online_processors;  // when sysfs does not say
    // Asked with the mount point as the mounted system sees it ("/media/stick").
    std::function<std::optional<platform::SpaceOnDisk>(const std::filesystem::path&)> space_on_disk;
    std::function<std::optional<std::uint64_t>(const std::string& pci_address)> nvidia_memory;
};

// This computer's sources: the root "/" and the platform's system calls.
SystemSources live_system_sources();

// The result object of system_info, keys in the contract's order. Never fails: each value
// that cannot be read takes its fallback.
json::value system_info(const SystemSources& sources);

// The pieces, each taking the root folder (exposed for the tests).

// PRETTY_NAME of etc/os-release, else of usr/lib/os-release; "Linux" when neither names one.
std::string os_pretty_name(const std::filesystem::path& root);
// One os-release value with its shell quoting and escapes undone.
std::string unquote_os_release_value(std::string_view raw);

// The architecture name the web app knows for a kernel machine name.
std::string arch_from_machine(std::string_view machine);

// The vendor name of a PCI vendor id.
std::string_view gpu_vendor(std::uint16_t vendor_id);

// CPU numbers of a sysfs list such as "0-3,8,10-11"; nothing when malformed.
std::optional<std::vector<std::uint32_t>> parse_cpu_list(std::string_view list);

struct ProcessorCount {
    std::optional<std::uint32_t> cores;  // distinct (package, core) pairs of online processors
    std::optional<std::uint32_t> threads;
};
ProcessorCount count_processors(const std::filesystem::path& root);

// The processor's model name from proc/cpuinfo, trimmed; "" when none is listed.
std::string cpuinfo_model_name(const std::filesystem::path& root);

struct Memory {
    std::uint64_t total = 0;
    std::uint64_t available = 0;
};
Memory read_memory(const std::filesystem::path& root);

// Whole seconds of proc/uptime; 0 when unreadable.
std::uint64_t read_uptime(const std::filesystem::path& root);

// A mount of a local block device, as system_info lists it.
struct DiskMount {
    std::string label;
    std::string mount;  // as the mounted system sees it
    bool removable = false;
};
std::vector<DiskMount> disk_mounts(const std::filesystem::path& root);

// Text with mountinfo's octal escapes ("\040") undone.
std::string unescape_mountinfo(std::string_view field);
// A udev link name with its "\x2f" escapes undone.
std::string unescape_udev(std::string_view name);

// A graphics adapter as listed, before its name is looked up.
struct PciDisplay {
    std::string address;  // "0000:01:00.0"
    std::uint16_t vendor = 0;
    std::uint16_t device = 0;
    std::optional<std::uint64_t> vram;  // amdgpu's own count, when the driver gives one
};
std::vector<PciDisplay> pci_displays(const std::filesystem::path& root);

}  // namespace vt::engine::detail
