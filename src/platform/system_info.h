#pragma once
// The facts about this computer that need system calls: file-system sizes, the host name, the
// machine name, the processor's brand string and the memory of NVIDIA graphics adapters. Everything
// is read fresh on each call; any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vt::platform {

struct SpaceOnDisk {
    std::uint64_t total = 0;  // the file system's size in bytes
    std::uint64_t free = 0;   // free bytes for everyone, quotas and reserved blocks aside
};

// The size and free space of the file system mounted at `mount`; nothing when it cannot be
// asked (a mount point this process cannot reach).
std::optional<SpaceOnDisk> space_on_disk(const std::filesystem::path& mount);

// The name the kernel knows this computer by; nothing when it cannot be read or is empty.
std::optional<std::string> host_name();

// The kernel's machine name ("x86_64", "aarch64", "armv7l"...); "" when it cannot be read.
std::string machine_name();

// The processor's brand string as the processor reports it (untrimmed); "" when it offers
// none or the architecture has no such instruction.
std::string processor_brand();

// Logical processors online, as the C library counts them; nothing when it cannot tell.
std::optional<std::uint32_t> online_processors();

// Dedicated memory in bytes of the NVIDIA adapter at `pci_address` ("0000:01:00.0"), asked of
// the NVIDIA driver's management library when it is installed; nothing otherwise.
std::optional<std::uint64_t> nvidia_memory(const std::string& pci_address);

// The name of a PCI device in the PCI ID database `ids_file` (pci.ids), as lspci shows it:
// "Vendor Device", "Vendor Device dddd" for a device the database does not list, "Device
// vvvv:dddd" for an unknown vendor or a database that cannot be read. The database is read for
// a device not asked for before and freed after; the names are kept for the life of the process.
// Any thread.
std::string pci_device_name(const std::filesystem::path& ids_file, std::uint16_t vendor,
                            std::uint16_t device);

}  // namespace vt::platform
