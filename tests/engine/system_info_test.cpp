// The hardware inventory over copied trees of /proc, /sys, /dev and /etc (tests/engine/sysinfo):
// processors, memory, os-release, the mount table with its disks, PCI display adapters, and
// the whole result object in its key order. The live values are checked against this machine's
// own tools in test_system_info_harness.py.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/text.h"
#include "engine/detail/system_info.h"
#include "scratch.h"

namespace vt::engine::detail {
namespace {

namespace fs = std::filesystem;

// The build supplies this folder as a macro. Each tree under it stands for the root folder of one
// machine.
const fs::path kFixtures = fs::path(VT_SYSINFO_FIXTURES_DIR);

// Supplies the values that files in a tree cannot give: host name, machine name, disk space and
// NVIDIA memory. With these fixed, the result does not depend on the machine that runs the test.
SystemSources fixture_sources(const std::string& tree) {
    SystemSources sources;
    sources.root = kFixtures / tree;
    sources.host = "studio.example.lan";
    sources.machine = "x86_64";
    // Deliberately unlike the tree's own count: the expected result has 7 threads, so a 99 there
    // would mean that the fallback was used although the tree could be read.
    sources.online_processors = 99;
    // Keys are mount points after unescaping, so the last one holds a single backslash.
    // /mnt/unreachable is absent on purpose: its space cannot be asked, and system_info then
    // leaves that disk out.
    const std::map<std::string, platform::SpaceOnDisk> space = {
        {"/", {512110190592, 200000000000}},
        {"/boot/efi", {535805952, 520000000}},
        {"/media/user/MY STICK", {31025332224, 30000000000}},
        {"/srv/home", {512110190592, 200000000000}},
        {"/data", {4000787030016, 1000000000000}},
        {"/media/usb\\disk", {1000170586112, 999}},
    };
    // The map is captured by value because the function object is returned and outlives this call.
    sources.space_on_disk = [space](const fs::path& mount) -> std::optional<platform::SpaceOnDisk> {
        auto found = space.find(mount.native());
        if (found == space.end()) return std::nullopt;
        return found->second;
    };
    // Only one PCI address has an answer, 24 GiB. The memory of the AMD card in the expected
    // result has to come from the tree itself.
    sources.nvidia_memory = [](const std::string& address) -> std::optional<std::uint64_t> {
        if (address == "0000:01:00.0") return 25769803776;
        return std::nullopt;
    };
    return sources;
}

TEST(SystemInfo, WholeResultInKeyOrder) {
    // The comparison is on text, so a changed key order fails as surely as a changed value. The
    // strings are raw, so a doubled backslash in them is the JSON escape for one. The invalid byte
    // in the last disk's label arrives as a replacement character, since JSON text must be valid
    // UTF-8.
    const std::string expected =
        R"({"os":"Fedora \"Linux\" 40 $HOME \\ (Work`station`) 'Edition'",)"
        R"("host":"studio.example.lan","arch":"x86_64",)"
        R"("cpu":"Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz","cores":4,"threads":7,)"
        R"("memory":33554432000,"memoryFree":16777216000,"disks":[)"
        R"({"name":"system","mount":"/","total":512110190592,"free":200000000000,"removable":false},)"
        R"({"name":"EFI","mount":"/boot/efi","total":535805952,"free":520000000,"removable":false},)"
        R"({"name":"MY STICK","mount":"/media/user/MY STICK","total":31025332224,)"
        R"("free":30000000000,"removable":true},)"
        R"({"name":"system","mount":"/srv/home","total":512110190592,"free":200000000000,)"
        R"("removable":false},)"
        R"({"name":"Data/Backup","mount":"/data","total":4000787030016,"free":1000000000000,)"
        R"("removable":false},)"
        R"({"name":"Café�","mount":"/media/usb\\disk","total":1000170586112,"free":999,)"
        R"("removable":true}],)"
        R"("gpus":[{"name":"Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]","memory":0,)"
        R"("vendor":"Intel"},)"
        R"({"name":"NVIDIA Corporation GA102 [GeForce RTX 3090]","memory":25769803776,)"
        R"("vendor":"NVIDIA"},)"
        R"({"name":"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / )"
        R"(6900 XT]","memory":17163091968,"vendor":"AMD"},)"
        R"({"name":"Device 1234:1111","memory":0,"vendor":"Other"}],"uptime":86461})";
    EXPECT_EQ(core::to_json_text(system_info(fixture_sources("workstation"))), expected);
}

TEST(SystemInfo, EveryValueTakesItsFallback) {
    // An optional without a value means that the system call gave no answer, which is a different
    // input from an empty host name although both end as null.
    struct Case {
        const char* tree;
        std::optional<std::string> host;
        const char* machine;
        const char* brand;
        std::optional<std::uint32_t> online;
        const char* expected;
    };
    // The thread count comes from the tree if it can be read, then from the online count, then is
    // 0: the missing tree gives 6 when told 6, while odd gives 3 although told 4. The core count
    // has no such substitute and becomes null. A brand is trimmed first, so one of only white
    // space counts as none, and an invalid byte in the host name is repaired.
    const Case cases[] = {
        {"missing", std::nullopt, "", "", std::nullopt,
         R"({"os":"Linux","host":null,"arch":"","cpu":"","cores":null,"threads":0,"memory":0,)"
         R"("memoryFree":0,"disks":[],"gpus":[],"uptime":0})"},
        {"missing", "", "riscv64", " \t ", 6,
         R"({"os":"Linux","host":null,"arch":"riscv64","cpu":"","cores":null,"threads":6,)"
         R"("memory":0,"memoryFree":0,"disks":[],"gpus":[],"uptime":0})"},
        // An older, damaged system: the processor's own brand wins over /proc/cpuinfo.
        {"odd", "pi", "armv7l", "  Cortex-A72\n", 4,
         R"({"os":"Raspbian \\ GNU/Linux 11","host":"pi","arch":"arm","cpu":"Cortex-A72",)"
         R"("cores":null,"threads":3,"memory":2097152000,"memoryFree":524288000,"disks":[],)"
         R"("gpus":[],"uptime":0})"},
        {"two_sockets", "h\xff", "aarch64", "", 1,
         R"({"os":"Linux","host":"h�","arch":"arm64","cpu":"","cores":4,"threads":4,)"
         R"("memory":0,"memoryFree":0,"disks":[],"gpus":[],"uptime":0})"},
    };
    for (const auto& c : cases) {
        // The two callbacks are not set here, so they keep their default values.
        SystemSources sources{.root = kFixtures / c.tree,
                              .host = c.host,
                              .machine = c.machine,
                              .processor_brand = c.brand,
                              .online_processors = c.online};
        EXPECT_EQ(core::to_json_text(system_info(sources)), c.expected) << c.tree;
    }
}

TEST(SystemInfo, ProcessorsMemoryAndNames) {
    // These are the readers' own answers, before system_info applies its fallbacks: a count
    // without a value means that it could not be read, whereas unreadable memory is already 0 and
    // an unreadable system name already Linux.
    struct Case {
        const char* tree;
        std::optional<std::uint32_t> cores, threads;
        std::uint64_t memory, available;
        const char* os;
        const char* model;
    };
    const Case cases[] = {
        // Hyper-threading with one processor offline: its stale core id does not count.
        {"workstation", 4, 7, 33554432000, 16777216000,
         "Fedora \"Linux\" 40 $HOME \\ (Work`station`) 'Edition'",
         "Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz"},
        // The same core ids in two packages are four cores.
        {"two_sockets", 4, 4, 0, 0, "Linux", ""},
        // A processor without core_id: the topology cannot be read. No MemAvailable: MemFree.
        {"odd", std::nullopt, 3, 2097152000, 524288000, "Raspbian \\ GNU/Linux 11", ""},
        {"missing", std::nullopt, std::nullopt, 0, 0, "Linux", ""},
    };
    for (const auto& c : cases) {
        const fs::path root = kFixtures / c.tree;
        // Each reader gets the root as an argument, so none of them looks at the real machine's
        // files.
        auto count = count_processors(root);
        EXPECT_EQ(count.cores, c.cores) << c.tree;
        EXPECT_EQ(count.threads, c.threads) << c.tree;
        auto memory = read_memory(root);
        EXPECT_EQ(memory.total, c.memory) << c.tree;
        EXPECT_EQ(memory.available, c.available) << c.tree;
        EXPECT_EQ(os_pretty_name(root), c.os) << c.tree;
        EXPECT_EQ(cpuinfo_model_name(root), c.model) << c.tree;
    }
}

TEST(SystemInfo, DisksOfTheMountTable) {
    // Network, RAM, loop, zram, optical, network-block and pseudo file systems, a FUSE mount
    // claiming a disk and a device sysfs does not know are left out; a file system with an
    // anonymous device number (btrfs) is found by its node's name; a second mount of the same
    // partition is listed again; /mnt/unreachable is listed here and left out by system_info
    // when its size cannot be asked.
    struct Row {
        // A label is already unescaped and repaired to valid UTF-8 at this stage, and it is empty
        // when none is known.
        const char* label;
        const char* mount;
        bool removable;
    };
    // The order is checked too. There are seven rows here and six disks in the whole result,
    // because /mnt/unreachable is dropped only when its space is asked for.
    const Row expected[] = {
        {"system", "/", false},
        {"EFI", "/boot/efi", false},
        {"MY STICK", "/media/user/MY STICK", true},
        {"system", "/srv/home", false},
        {"Data/Backup", "/data", false},
        {"Café\xEF\xBF\xBD", "/media/usb\\disk", true},  // a USB disk that is not "removable"
        {"", "/mnt/unreachable", true},
    };
    auto mounts = disk_mounts(kFixtures / "workstation");
    // The test must stop on a different count, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(mounts.size(), std::size(expected));
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        EXPECT_EQ(mounts[i].label, expected[i].label) << i;
        EXPECT_EQ(mounts[i].mount, expected[i].mount) << i;
        EXPECT_EQ(mounts[i].removable, expected[i].removable) << i;
    }
    EXPECT_TRUE(disk_mounts(kFixtures / "odd").empty());
    EXPECT_TRUE(disk_mounts(kFixtures / "missing").empty());
}

TEST(SystemInfo, ArchitectureNames) {
    // Only i386 to i686 become x86; i786 and i86 keep their names. The arm, mips and ppc families
    // go by how the name starts, so arm64 has to be recognised before the general arm rule would
    // shorten it. A name that fits no rule comes back unchanged, the empty one included, and case
    // matters, as X86_64 shows.
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "x86_64"},
        {"amd64", "x86_64"},
        {"i386", "x86"},
        {"i486", "x86"},
        {"i586", "x86"},
        {"i686", "x86"},
        {"i786", "i786"},
        {"i86", "i86"},
        {"aarch64", "arm64"},
        {"aarch64_be", "arm64"},
        {"arm64", "arm64"},
        {"armv7l", "arm"},
        {"armv6l", "arm"},
        {"arm", "arm"},
        {"ia64", "ia64"},
        {"mips", "mips"},
        {"mips64", "mips"},
        {"mipsel", "mips"},
        {"alpha", "alpha"},
        {"ppc", "powerpc"},
        {"ppc64le", "powerpc"},
        {"powerpc64", "powerpc"},
        {"riscv64", "riscv64"},
        {"s390x", "s390x"},
        {"loongarch64", "loongarch64"},
        {"", ""},
        {"X86_64", "X86_64"},
    };
    for (const auto& [machine, arch] : cases)
        EXPECT_EQ(arch_from_machine(machine), arch) << machine;
}

TEST(SystemInfo, VendorNames) {
    // The whole id is compared: 0x10DF and 0x8087 are each one above a known vendor and still give
    // Other. AMD has two ids.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x10DE, "NVIDIA"},   {0x1002, "AMD"},       {0x1022, "AMD"},   {0x8086, "Intel"},
        {0x5143, "Qualcomm"}, {0x1414, "Microsoft"}, {0x1AF4, "Other"}, {0x0000, "Other"},
        {0xFFFF, "Other"},    {0x10DF, "Other"},     {0x8087, "Other"},
    };
    // A failure prints the id in decimal, so 0x10DF appears as 4319.
    for (const auto& [id, name] : cases) EXPECT_EQ(gpu_vendor(id), name) << id;
}

TEST(SystemInfo, OsReleaseQuoting) {
    // The value is read by the shell's quoting rules. Within double quotes a backslash disappears
    // only before a double quote, a backslash, a dollar sign or a backtick, so \n stays two
    // characters. Within single quotes it is plain text, and outside quotes it disappears before
    // the next character. Adjacent pieces join, so "x"'y'z is xyz. Damaged input still gives a
    // value: an unclosed quote runs to the end, and a final backslash is kept.
    const std::pair<const char*, const char*> cases[] = {
        {R"x("Debian GNU/Linux 12 (bookworm)")x", "Debian GNU/Linux 12 (bookworm)"},
        {R"('single \ quoted')", R"(single \ quoted)"},
        {R"("a\"b\\c\$d\`e")", R"(a"b\c$d`e)"},
        {R"("keeps \n and \q")", R"(keeps \n and \q)"},
        {R"(plain\ word)", "plain word"},
        {R"("x"'y'z)", "xyz"},
        {R"("unterminated)", "unterminated"},
        {R"("")", ""},
        {R"(trailing\)", R"(trailing\)"},
        {R"('it'\''s')", "it's"},
    };
    for (const auto& [raw, value] : cases) EXPECT_EQ(unquote_os_release_value(raw), value) << raw;
}

TEST(SystemInfo, CpuLists) {
    using List = std::optional<std::vector<std::uint32_t>>;
    using Cpus = std::vector<std::uint32_t>;
    // The answer is sorted and free of duplicates, so 3,1,1-2 gives 1, 2, 3. An empty line is a
    // valid list of no processors, which differs from the missing value that any malformed part
    // gives for the whole list. Size is limited as well: the range up to 4294967295 is refused
    // instead of being filled in, and 0-65535 given twice is refused although it names only 65536
    // different processors.
    const std::pair<const char*, List> cases[] = {
        {"0-3\n", Cpus{0, 1, 2, 3}},
        {"0-4,6-7", Cpus{0, 1, 2, 3, 4, 6, 7}},
        {"5", Cpus{5}},
        {"3,1,1-2", Cpus{1, 2, 3}},
        {"\n", Cpus{}},
        {"3-1", std::nullopt},
        {"0-", std::nullopt},
        {"-1", std::nullopt},
        {"0,,1", std::nullopt},
        {"a-b", std::nullopt},
        {"0-4294967295", std::nullopt},
        {"0-65535,0-65535", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& [text, list] : cases) EXPECT_EQ(parse_cpu_list(text), list) << text;
}

TEST(SystemInfo, Escapes) {
    // A backslash and exactly three octal digits make one byte: \040 is 32, the space, and \134 is
    // 92, the backslash itself. Too few digits, or digits that are not octal, leave the text as it
    // stands.
    const std::pair<const char*, const char*> mountinfo[] = {
        {R"(/media/MY\040STICK)", "/media/MY STICK"}, {R"(/a\011b\012c)", "/a\tb\nc"},
        {R"(/back\134slash)", "/back\\slash"},        {R"(/short\04)", R"(/short\04)"},
        {R"(/not\999octal)", R"(/not\999octal)"},     {R"(\)", R"(\)"},
    };
    for (const auto& [raw, text] : mountinfo) EXPECT_EQ(unescape_mountinfo(raw), text) << raw;
    // Here the escape is \x with two hexadecimal digits, and each one gives a byte, so é takes
    // two. In the last row the first backslash has no x after it and stays, then \x41 becomes A.
    const std::pair<const char*, const char*> udev[] = {
        {R"(Data\x2fBackup)", "Data/Backup"}, {R"(MY\x20STICK)", "MY STICK"},
        {R"(Caf\xc3\xa9)", "Café"},           {R"(odd\x2)", R"(odd\x2)"},
        {R"(bad\xZZ)", R"(bad\xZZ)"},         {R"(\\x41)", R"(\A)"},
    };
    for (const auto& [raw, text] : udev) EXPECT_EQ(unescape_udev(raw), text) << raw;
}

TEST(SystemInfo, Utf8Repair) {
    // One replacement character stands for each byte that cannot belong to a sequence, so the
    // overlong pair gives two, the surrogate three, and F4 90 80 80, which would be above the last
    // code point 10FFFF, gives four. A correct start that breaks off gives a single one for all
    // its bytes: E2 98 before x is one fault, and x is kept. A NUL is valid text, so that row
    // states its length, 6.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"Café ☕ 𝄞", "Café ☕ 𝄞"},
        {"\xff", "\xEF\xBF\xBD"},
        {"a\xC3", "a\xEF\xBF\xBD"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xE2\x98x", "\xEF\xBF\xBDx"},  // a cut sequence is one fault
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& [raw, text] : cases) EXPECT_EQ(core::utf8_lossy(raw), text) << raw;
}

TEST(SystemInfo, PciIdDatabase) {
    // The indent carries the meaning: no tab is a vendor, one tab a device of the vendor above,
    // two tabs a subsystem of that device. Comments and blank lines do not end a vendor's block,
    // so 2204 still belongs to 10de, and its carriage return must not reach the name. The line
    // that starts with C opens the class list and does end the block.
    const std::string ids =
        "# comment 10de  Not a vendor\n"
        "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
        "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
        "\t\t1002 0e3a  Radeon RX 6900 XT\n"
        "10de  NVIDIA Corporation\n"
        "# a comment inside a vendor\n"
        "\n"
        "\t2204  GA102 [GeForce RTX 3090]\r\n"
        "C 03  Display controller\n"
        "\t00  VGA compatible controller\n";
    struct Case {
        std::uint16_t vendor, device;
        const char* name;
    };
    // What the database lacks is replaced by number, in four lower-case digits: a known vendor
    // keeps its name before the device number, and an unknown vendor gives both numbers.
    const Case cases[] = {
        {0x10de, 0x2204, "NVIDIA Corporation GA102 [GeForce RTX 3090]"},
        {0x1002, 0x73bf,
         "Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / "
         "6900 XT]"},
        {0x1002, 0x0e3a, "Advanced Micro Devices, Inc. [AMD/ATI] Device 0e3a"},  // a subsystem
        {0x10de, 0x73bf, "NVIDIA Corporation Device 73bf"},  // another vendor's device
        {0x10de, 0x0000, "NVIDIA Corporation Device 0000"},  // the class list is no device
        {0x1234, 0x1111, "Device 1234:1111"},
        {0x0c03, 0x0000, "Device 0c03:0000"},
    };
    const fs::path folder = test_support::fresh_scratch("vt-pci-ids");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read below.
    std::ofstream(folder / "pci.ids") << ids;
    for (const auto& c : cases)
        EXPECT_EQ(platform::pci_device_name(folder / "pci.ids", c.vendor, c.device), c.name)
            << c.name;
    // No database at all: numbers only.
    EXPECT_EQ(platform::pci_device_name(folder / "missing.ids", 0x10de, 0x2204),
              "Device 10de:2204");
    fs::remove_all(folder);
}

TEST(SystemInfo, UptimeAndMemoryTexts) {
    const fs::path root = test_support::fresh_scratch("vt-sysinfo");
    fs::create_directories(root / "proc");
    // Replaces the whole file on each call, so no row sees text from an earlier one.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(root / "proc" / name, std::ios::binary | std::ios::trunc) << text;
    };
    // Only whole seconds count and the fraction is cut, not rounded: 86461.97 gives 86461. The
    // fraction may be missing or empty but must be digits, so 7.x gives 0, as do a sign and an
    // exponent. The last two rows lie on either side of the 64-bit limit: 2^64 does not fit and
    // gives 0, while 2^64 - 1 is returned in full.
    const std::pair<const char*, std::uint64_t> uptimes[] = {
        {"86461.97 170000.12\n", 86461},
        {"0.00 0.00\n", 0},
        {"12", 12},
        {"  7.5  ", 7},
        {"7. 1", 7},
        {"-5.0 1", 0},
        {"1e3 1", 0},
        {"7.x 1", 0},
        {"", 0},
        {"18446744073709551616.5 1", 0},
        {"18446744073709551615.9 1", 18446744073709551615u},
    };
    for (const auto& [text, seconds] : uptimes) {
        write("uptime", text);
        EXPECT_EQ(read_uptime(root), seconds) << text;
    }
    struct Mem {
        const char* text;
        std::uint64_t total, available;
    };
    // MemAvailable wins over MemFree, and the order of the lines does not matter. A value needs
    // its colon, plain digits and the unit kB; one that fails counts as 0 without spoiling the
    // other, so 8 MB gives total 0 beside 1024 available. In the overflow rows 18014398509481984
    // is 2^54, and times 1024 that is 2^64, one too many for 64 bits; one kB less gives 2^64 -
    // 1024, which fits.
    const Mem memories[] = {
        {"MemTotal:\t\t8 kB\nMemAvailable: 2 kB\n", 8192, 2048},
        {"MemAvailable: 2 kB\nMemFree: 1 kB\nMemTotal: 8 kB", 8192, 2048},
        {"MemTotal: 8 MB\nMemFree: 1 kB\n", 0, 1024},
        {"MemTotal: 18014398509481984 kB\n", 0, 0},  // would overflow in bytes
        {"MemTotal: 18014398509481983 kB\n", 18446744073709550592u, 0},
        {"MemTotal: -8 kB\nMemTotal 8 kB\n", 0, 0},
        {"", 0, 0},
    };
    for (const auto& m : memories) {
        write("meminfo", m.text);
        auto memory = read_memory(root);
        EXPECT_EQ(memory.total, m.total) << m.text;
        EXPECT_EQ(memory.available, m.available) << m.text;
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vt::engine::detail
