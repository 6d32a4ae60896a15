// Drives download_to_part once for bench/engine_download.py, or times SHA-256 alone.
//   engine_download_bench download URL PART CA_FILE   -> {"seconds":..,"bytes":..,"sha256":".."}
//   engine_download_bench sha256 MIB                  -> {"seconds":..,"bytes":..}

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/detail/download.h"
#include "engine/detail/sha256.h"

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "download" && argc == 5) {
        // Clears what an earlier run left at the part path, so the timed call does not start with
        // old bytes there; remove treats a missing file as success.
        std::filesystem::remove(argv[3]);
        // Nothing here fires trigger, so the call ends by finishing or by failing, not by a
        // cancel.
        auto [trigger, watch] = vt::core::make_cancel_signal();
        const auto start = Clock::now();
        auto got =
            vt::engine::download_to_part(argv[2], argv[3], std::nullopt, watch, {}, {argv[4]});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!got) {
            std::fprintf(stderr, "%s\n", got.error().text.c_str());
            return 1;
        }
        std::printf("{\"seconds\":%.6f,\"bytes\":%llu,\"sha256\":\"%s\"}\n", seconds,
                    static_cast<unsigned long long>(got->length), got->sha256.c_str());
        return 0;
    }
    if (mode == "sha256" && argc == 3) {
        const std::size_t mib = std::stoul(argv[2]);
        std::vector<char> block(256 * 1024, 'x');
        vt::engine::Sha256 hash;
        const auto start = Clock::now();
        // Four blocks of 256 KiB make one MiB: an argument of 3 gives 12 updates and reports
        // 3,145,728 bytes.
        for (std::size_t i = 0; i < mib * 4; ++i) hash.update(block);
        // Taken before the clock is read, so the finishing step of the hash counts too.
        const std::string digest = hash.hex_digest();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("{\"seconds\":%.6f,\"bytes\":%zu}\n", seconds, mib * 1024 * 1024);
        // Feeding the digest into the exit code gives the hashing a visible use, so it cannot be
        // dropped as dead work.
        return digest.empty() ? 1 : 0;
    }
    std::fputs("usage: engine_download_bench download URL PART CA | sha256 MIB\n", stderr);
    return 2;
}
