// Publishes one service advertisement through vt::platform::Advertisement and reports on stdout,
// one JSON line each: {"published":...} or {"failed":"<text>"} for publish's answer, then
// {"established":...,"instance":...,"host":...} for every change. The published line also
// carries "clock": CLOCK_MONOTONIC in nanoseconds just before publish was called (the
// discovery benchmark measures from there). The advertisement is
// withdrawn when stdin ends, then the program prints {"withdrawn":true} and exits.
//
//   advertise INSTANCE TYPE HOST PORT [KEY=VALUE]...

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <boost/json.hpp>

#include "platform/mdns.h"

namespace {

std::mutex out_mutex;

void print(const boost::json::object& line) {
    std::lock_guard lock(out_mutex);
    std::cout << boost::json::serialize(line) << std::endl;
}

boost::json::object describe(const vt::platform::AdvertState& s) {
    return {{"established", s.established}, {"instance", s.instance}, {"host", s.host}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: advertise INSTANCE TYPE HOST PORT [KEY=VALUE]...\n";
        return 2;
    }
    vt::platform::ServiceAdvert advert;
    advert.instance = argv[1];
    advert.type = argv[2];
    advert.host = argv[3];
    advert.port = static_cast<std::uint16_t>(std::atoi(argv[4]));
    for (int i = 5; i < argc; ++i) {
        std::string pair = argv[i];
        auto eq = pair.find('=');
        advert.txt.emplace_back(pair.substr(0, eq),
                                eq == std::string::npos ? "" : pair.substr(eq + 1));
    }

    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t clock = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    auto published = vt::platform::Advertisement::publish(
        advert, [](const vt::platform::AdvertState& s) { print(describe(s)); });
    if (!published) {
        print({{"failed", published.error().text}});
        return 1;
    }
    auto advertisement = std::move(*published);
    auto first = describe(advertisement->state());
    first["published"] = true;
    first["clock"] = clock;
    print(first);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "state") print(describe(advertisement->state()));
    }
    advertisement.reset();
    print({{"withdrawn", true}});
    return 0;
}
