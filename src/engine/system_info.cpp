/*
 * Builds the JSON description of a Linux computer: system, processor, memory, disks, graphics
 * adapters and uptime. system_info draws on a SystemSources record, which live_system_sources
 * fills for the real machine. The files of /proc, /sys, /etc and /usr are looked up under its root
 * folder, so a copied tree can be read the same way. The parsers are strict, and a value that
 * cannot be read becomes null, 0, an empty text or a fallback, so one bad file does not cost the
 * rest of the answer.
 */
#include "engine/detail/system_info.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <set>
#include <utility>

#include "core/text.h"
#include "engine/detail/system_files.h"

namespace vt::engine::detail {
namespace fs = std::filesystem;

namespace {

// At most this many adapters are looked at, as on the other platforms.
constexpr std::size_t kMaxAdapters = 16;
// No computer has more logical processors than this (the kernel's own ceiling is 8192); a
// longer list is not believed.
constexpr std::uint64_t kMaxProcessors = 65536;
// Nothing means the file could not be read; a readable file without the key gives an empty text.
// os_pretty_name moves on to its second file only in the first case.
std::optional<std::string> os_release_value(const fs::path& file, std::string_view key) {
    auto text = read_small_file(file);
    if (!text) return std::nullopt;
    std::optional<std::string> value;
    for (std::string_view line : lines_of(*text)) {
        line = core::trim_ows(line);
        if (line.empty() || line.front() == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos || core::trim_ows(line.substr(0, eq)) != key) continue;
        value = unquote_os_release_value(core::trim_ows(line.substr(eq + 1)));  // the last wins
    }
    return value.value_or("");
}

// The number of a text of decimal digits; nothing for anything else or on overflow.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// As strict as decimal, but a minus sign is accepted, since sysfs can give -1 for a topology id.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

std::optional<std::int64_t> read_signed(const fs::path& file) {
    auto text = read_small_file(file);
    if (!text) return std::nullopt;
    return signed_decimal(core::trim_white_space(*text));
}

// trim_white_space gives a view into the repaired text, so the copy is made before that temporary
// goes away.
std::string trimmed(std::string_view text) {
    return std::string(core::trim_white_space(core::utf8_lossy(text)));
}

}  // namespace

// Quote marks are dropped and neighbouring parts join: "a\$b"'c' becomes a$bc. A backslash that
// escapes nothing is kept, so "a\nb" keeps both its backslash and its n, and so does a backslash
// at the very end. An unclosed quote simply runs to the end.
std::string unquote_os_release_value(std::string_view raw) {
    // Shell quoting as os-release(5) allows it: '...' is literal; inside "..." a backslash
    // escapes only ", \, $ and `; outside quotes it escapes any character.
    static constexpr std::string_view kEscapedInDoubleQuotes = "\"\\$`";
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
        const bool escapes =
            c == '\\' && i + 1 < raw.size() &&
            (quote == 0 || (quote == '"' && kEscapedInDoubleQuotes.contains(next)));
        if (escapes) {
            out += next;
            ++i;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            out += c;
        }
    }
    return out;
}

std::string os_pretty_name(const fs::path& root) {
    auto name = os_release_value(root / "etc/os-release", "PRETTY_NAME");
    if (!name) name = os_release_value(root / "usr/lib/os-release", "PRETTY_NAME");
    std::string pretty = trimmed(name.value_or(""));
    return pretty.empty() ? "Linux" : pretty;
}

std::string arch_from_machine(std::string_view machine) {
    auto starts = [&](std::string_view prefix) { return machine.starts_with(prefix); };
    if (machine == "x86_64" || machine == "amd64") return "x86_64";
    if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
        machine.substr(2) == "86")
        return "x86";
    // Must come before the general arm prefix, which would also match arm64; armv7l falls through
    // to that one.
    if (starts("aarch64") || machine == "arm64") return "arm64";
    if (starts("arm")) return "arm";
    if (machine == "ia64") return "ia64";
    if (starts("mips")) return "mips";
    if (machine == "alpha") return "alpha";
    if (starts("ppc") || starts("powerpc")) return "powerpc";
    return std::string(machine);
}

std::string_view gpu_vendor(std::uint16_t vendor_id) {
    switch (vendor_id) {
        case 0x10DE:
            return "NVIDIA";
        case 0x1002:
        case 0x1022:
            return "AMD";
        case 0x8086:
            return "Intel";
        case 0x5143:
            return "Qualcomm";
        case 0x1414:
            return "Microsoft";
        default:
            return "Other";
    }
}

// Reads the kernel's list form into sorted, distinct numbers: "0-3,8,2-4" gives 0, 1, 2, 3, 4, 8.
// One bad item, such as the empty one after a trailing comma, rejects the whole list.
std::optional<std::vector<std::uint32_t>> parse_cpu_list(std::string_view list) {
    std::vector<std::uint32_t> cpus;
    list = core::trim_white_space(list);
    if (list.empty()) return cpus;  // no processor online is not a malformed list
    while (true) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        auto dash = item.find('-');
        auto first = decimal(item.substr(0, dash));
        auto last = dash == std::string_view::npos ? first : decimal(item.substr(dash + 1));
        // The order matters: both numbers must exist before they are compared, and first must not
        // exceed last before the subtraction, which is unsigned. The last test counts what is
        // already collected, so overlapping ranges cannot grow the list beyond kMaxProcessors
        // entries before duplicates are removed.
        if (!first || !last || *first > *last || *last >= kMaxProcessors ||
            cpus.size() + (*last - *first) >= kMaxProcessors)
            return std::nullopt;
        for (auto n = *first; n <= *last; ++n) cpus.push_back(static_cast<std::uint32_t>(n));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    std::ranges::sort(cpus);
    // unique drops only neighbouring duplicates, hence the sort before it.
    auto dups = std::ranges::unique(cpus);
    cpus.erase(dups.begin(), dups.end());
    return cpus;
}

// Threads are the online processors, cores the distinct pairs of package and core id. Core ids can
// repeat between packages, so the id alone would count too few. Four processors with the pairs
// (0,0), (0,1), (0,0), (0,1) give 4 threads and 2 cores.
ProcessorCount count_processors(const fs::path& root) {
    ProcessorCount count;
    const fs::path cpu_folder = root / "sys/devices/system/cpu";
    auto online_text = read_small_file(cpu_folder / "online");
    if (!online_text) return count;
    auto online = parse_cpu_list(*online_text);
    if (!online || online->empty()) return count;
    count.threads = static_cast<std::uint32_t>(online->size());
    std::set<std::pair<std::int64_t, std::int64_t>> cores;
    for (auto cpu : *online) {
        const fs::path topology = cpu_folder / ("cpu" + std::to_string(cpu)) / "topology";
        auto package = read_signed(topology / "physical_package_id");
        auto core = read_signed(topology / "core_id");
        if (!package || !core) return count;  // the topology cannot be read: cores unknown
        cores.emplace(*package, *core);
    }
    count.cores = static_cast<std::uint32_t>(cores.size());
    return count;
}

std::string cpuinfo_model_name(const fs::path& root) {
    auto text = read_small_file(root / "proc/cpuinfo");
    if (!text) return "";
    for (std::string_view line : lines_of(*text)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (core::trim_ows(line.substr(0, colon)) != "model name") continue;
        return trimmed(line.substr(colon + 1));
    }
    return "";
}

Memory read_memory(const fs::path& root) {
    Memory memory;
    auto text = read_small_file(root / "proc/meminfo");
    if (!text) return memory;
    std::optional<std::uint64_t> total, available, free;
    for (std::string_view line : lines_of(*text)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view value = core::trim_ows(line.substr(colon + 1));
        // Lines that are no amount of memory, such as HugePages_Total, carry no unit and are
        // passed over.
        if (!value.ends_with(" kB")) continue;
        auto kib = decimal(core::trim_ows(value.substr(0, value.size() - 3)));
        // A number that would wrap when turned into bytes is skipped. 16384 kB passes and becomes
        // 16384 * 1024 = 16777216.
        if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) continue;
        if (key == "MemTotal")
            total = *kib * 1024;
        else if (key == "MemAvailable")
            available = *kib * 1024;
        else if (key == "MemFree")
            free = *kib * 1024;
    }
    memory.total = total.value_or(0);
    // Kernels before 3.14 have no MemAvailable; their free memory is the nearest count.
    memory.available = available.value_or(free.value_or(0));
    return memory;
}

// Gives whole seconds, cut and not rounded: "12345.67 54321.00" gives 12345. The fraction is only
// checked for being digits; malformed or overflowing text gives 0.
std::uint64_t read_uptime(const fs::path& root) {
    auto text = read_small_file(root / "proc/uptime");
    if (!text) return 0;
    std::string_view first = core::trim_ows(*text);
    first = first.substr(0, first.find_first_of(" \n"));
    std::string_view whole = first.substr(0, first.find('.'));
    if (whole.size() < first.size()) {
        std::string_view fraction = first.substr(whole.size() + 1);
        if (!fraction.empty() && !decimal(fraction)) return 0;
    }
    return decimal(whole).value_or(0);
}

// Host, machine, brand and processor count are asked for here, once. The two functions at the end
// are only stored, and are called per mount or card when the inventory is built.
SystemSources live_system_sources() {
    SystemSources sources;
    sources.root = "/";
    sources.host = platform::host_name();
    sources.machine = platform::machine_name();
    sources.processor_brand = platform::processor_brand();
    sources.online_processors = platform::online_processors();
    sources.space_on_disk = platform::space_on_disk;
    sources.nvidia_memory = platform::nvidia_memory;
    return sources;
}

namespace {

json::array disks_of(const SystemSources& sources) {
    json::array disks;
    for (const auto& mount : disk_mounts(sources.root)) {
        // Without a space_on_disk function no mount has a size, so the list stays empty.
        auto space = sources.space_on_disk ? sources.space_on_disk(mount.mount) : std::nullopt;
        if (!space) continue;  // a mount this process cannot ask has no size to show
        json::object disk;
        disk["name"] = mount.label;
        disk["mount"] = mount.mount;
        disk["total"] = space->total;
        disk["free"] = space->free;
        disk["removable"] = mount.removable;
        disks.push_back(std::move(disk));
    }
    return disks;
}

json::array gpus_of(const SystemSources& sources) {
    json::array gpus;
    std::set<std::string> listed;
    auto displays = pci_displays(sources.root);
    if (displays.empty()) return gpus;
    // The cap comes before the filtering below, so skipped adapters count towards the 16 as well.
    if (displays.size() > kMaxAdapters) displays.resize(kMaxAdapters);
    fs::path ids = sources.root / "usr/share/misc/pci.ids";
    std::error_code ec;
    if (!fs::exists(ids, ec)) ids = sources.root / "usr/share/hwdata/pci.ids";
    for (const auto& display : displays) {
        std::string name = trimmed(platform::pci_device_name(ids, display.vendor, display.device));
        // A software renderer is no adapter; a card reported twice is listed once.
        if (core::ascii_lower(name).contains("llvmpipe") || !listed.insert(name).second) continue;
        std::optional<std::uint64_t> memory = display.vram;
        // For NVIDIA cards the answer by PCI address replaces the sysfs value, even when it is
        // nothing; the entry then shows 0.
        if (display.vendor == 0x10DE && sources.nvidia_memory)
            memory = sources.nvidia_memory(display.address);
        json::object gpu;
        gpu["name"] = name;
        gpu["memory"] = memory.value_or(0);
        gpu["vendor"] = gpu_vendor(display.vendor);
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

}  // namespace

json::value system_info(const SystemSources& sources) {
    const fs::path& root = sources.root;
    auto processors = count_processors(root);
    auto memory = read_memory(root);
    std::string cpu = trimmed(sources.processor_brand);
    // The brand text comes first; /proc/cpuinfo is read only when it is blank.
    if (cpu.empty()) cpu = cpuinfo_model_name(root);

    json::object info;
    info["os"] = os_pretty_name(root);
    info["host"] = sources.host && !sources.host->empty()
                       ? json::value(core::utf8_lossy(*sources.host))
                       : json::value(nullptr);
    info["arch"] = arch_from_machine(sources.machine);
    info["cpu"] = cpu;
    info["cores"] = processors.cores ? json::value(*processors.cores) : json::value(nullptr);
    // Unlike cores, threads is never null: it falls back to the platform's own count, then to 0.
    info["threads"] = processors.threads.value_or(sources.online_processors.value_or(0));
    info["memory"] = memory.total;
    info["memoryFree"] = memory.available;
    info["disks"] = disks_of(sources);
    info["gpus"] = gpus_of(sources);
    info["uptime"] = read_uptime(root);
    return info;
}

}  // namespace vt::engine::detail
