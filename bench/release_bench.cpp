// Release verification: ML-DSA-65 verification against @noble/post-quantum verifying the same
// signatures in the same run (bench/mldsa_noble.mjs), and the whole manifest check of a 30 MB
// package (canonical form, both signatures, SHA-256). Medians of repeated passes; it reports and
// never fails on a missed goal.
//
// usage: release_bench [rounds]   (needs node and tests/peers/node_modules)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.h"
#include "hex.h"
#include "mldsa/mldsa65.h"
#include "updates/release.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Returns what the command writes to standard output, or an empty string if it cannot be started.
// The exit status is not passed on, so callers see a failure only through the text.
std::string run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

using vt::test_support::from_hex;

// Needs at least one value. For an even count it takes the upper of the two middle ones: 1, 2, 3,
// 4 gives 3.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

struct Medians {
    double wall_us;
    double cpu_us;  // this process's processor time: less swayed by other work on a busy machine
};

// Times each call with both clocks and takes the two medians separately, so they may come from
// different rounds. clock() counts the processor time of all the process's threads.
template <class F>
Medians median_us(int rounds, F&& f) {
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        const std::clock_t cpu_start = std::clock();
        f();
        cpu.push_back(1e6 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
        wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return {median(wall), median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    // The macro is a string literal that joins the one before it, making a command that later
    // takes its arguments after a space.
    const std::string signer = "node " VT_RELEASE_SIGNER;

    // ML-DSA-65: the peer's 12 signatures (contexts of 0, 1, 21 and 255 bytes), ours and theirs.
    const std::string cases_text = run(signer + " mldsa");
    // Held by value: the parsed document is a temporary that is gone after this line.
    const auto cases = vt::json::parse(cases_text).as_array();
    struct Case {
        Bytes key, message, context, signature;
    };
    // The hex is decoded up front so that the timed loop contains verification only.
    std::vector<Case> parsed;
    for (const auto& c : cases)
        parsed.push_back(
            {from_hex(c.at("publicKey").as_string()), from_hex(c.at("message").as_string()),
             from_hex(c.at("context").as_string()), from_hex(c.at("signature").as_string())});
    // Each pass verifies every signature ten times; medians are per verification.
    const double per_pass = 10.0 * static_cast<double>(parsed.size());
    // A rejected signature aborts, so no figure can come from a verification that failed. With 12
    // signatures a pass is 120 verifications: 18,000 us per pass means 150 us each.
    const Medians ours = median_us(rounds, [&] {
        for (int i = 0; i < 10; ++i)
            for (const auto& c : parsed)
                if (!vt::mldsa::verify(c.key, c.message, c.context, c.signature)) std::abort();
    });
    const auto cases_file = std::filesystem::temp_directory_path() / "vt-release-bench-cases.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(cases_file) << cases_text;
    // The script must print a number first, already per signature; stod throws if there is none.
    const double noble = std::stod(
        run("node " VT_MLDSA_NOBLE " " + cases_file.string() + " " + std::to_string(rounds)));
    std::filesystem::remove(cases_file);
    // ours.wall_us covers a whole pass, so noble is scaled up by per_pass for the ratio: 1500 us
    // against 18,000 us for 120 is 10x.
    std::printf(
        "ML-DSA-65 verify, median per signature: ours %.1f us wall (%.1f us processor), "
        "@noble/post-quantum %.1f us wall, %.1fx faster (goals: <= 200 us, >= 5x)\n",
        ours.wall_us / per_pass, ours.cpu_us / per_pass, noble, noble * per_pass / ours.wall_us);

    // The whole manifest check of a 30 MB package.
    std::string package(30'000'000, '\0');
    // Fills the package with the same varied bytes on every run: bits 24 to 31 of the product, so
    // index 1 gives 0x9E.
    for (std::size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 2654435761u >> 24);
    const auto package_bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    const std::string context = "vellumtide-release-v1";
    // Signs a manifest for this package's digest, context and version; the check below must be
    // given the same three to succeed.
    const auto signed_text = run(signer + " manifests " + context + " " +
                                 vt::updates::sha256_hex(package_bytes) + " 1.7.0");
    const auto signed_value = vt::json::parse(signed_text);
    // A reference into signed_value, which therefore has to stay alive while the body is built.
    const auto& release = signed_value.at("manifests").at(0);
    const std::string body =
        "{\"manifest\":" + vt::json::serialize(release.at("manifest")) +
        ",\"signatures\":{\"mldsa65\":" + vt::json::serialize(release.at("mldsa65")) +
        ",\"ed25519\":" + vt::json::serialize(release.at("ed25519")) + "}}";
    const vt::updates::ReleaseKeys keys{std::string(signed_value.at("mldsa65Key").as_string()),
                                        std::string(signed_value.at("ed25519Key").as_string()),
                                        context};
    // Each pass hashes 30 MB, so half the rounds are used, but at least five: 15 gives 7, and 6
    // gives 5.
    const Medians check = median_us(std::max(5, rounds / 2), [&] {
        // Any result but Verified aborts, so a check that stopped early is never timed as a fast
        // one.
        if (vt::updates::check_manifest(body, "1.7.0", package_bytes, keys).result !=
            vt::updates::CheckResult::Verified)
            std::abort();
    });
    // The digest alone, with the same number of passes; the gap to the figure above is what the
    // signatures and canonical form cost.
    const Medians digest = median_us(std::max(5, rounds / 2), [&] {
        if (vt::updates::sha256_hex(package_bytes).empty()) std::abort();
    });
    // Dividing by 1000 turns microseconds into milliseconds.
    std::printf(
        "manifest check of a 30 MB package, median: %.1f ms wall (%.1f ms processor); "
        "SHA-256 alone %.1f ms wall (%.1f ms processor)\n",
        check.wall_us / 1000, check.cpu_us / 1000, digest.wall_us / 1000, digest.cpu_us / 1000);
    return 0;
}
