// URL parsing speed: every input of the web-platform-tests URL data parsed by parse_url, against
// Boost.URL's parse_uri on the same inputs in the same run. The two do different work: parse_url
// resolves against the row's base, normalizes (dot segments, IPv4 forms, IDNA, percent-encoding)
// and builds an owned Url; parse_uri checks RFC 3986 syntax and returns views into the input
// (and refuses the relative and non-conforming rows). The ratio says what the browser's reading
// costs over a syntax check. Interleave the two so that a shared machine's load falls on both:
//   build/release/bench/url_bench --benchmark_repetitions=12
//   --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "core/url.h"

namespace {

struct Input {
    std::string text;
    std::optional<vt::core::Url> base;
};

const std::vector<Input>& inputs() {
    static const std::vector<Input> all = [] {
        std::ifstream file(VT_URL_TEST_DATA, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        const boost::json::value rows = boost::json::parse(text.str());
        std::vector<Input> out;
        for (const auto& row : rows.as_array()) {
            if (!row.is_object()) continue;
            Input input{std::string(row.at("input").as_string()), std::nullopt};
            if (row.at("base").is_string())
                input.base = vt::core::parse_url(std::string_view(row.at("base").as_string()));
            out.push_back(std::move(input));
        }
        return out;
    }();
    return all;
}

void BM_ParseUrl(benchmark::State& state) {
    const auto& all = inputs();
    std::size_t parsed = 0;
    for (auto _ : state) {
        for (const auto& input : all) {
            auto url = vt::core::parse_url(input.text, input.base ? &*input.base : nullptr);
            parsed += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
    state.counters["parsed"] =
        static_cast<double>(parsed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseUrl);

void BM_BoostParseUri(benchmark::State& state) {
    const auto& all = inputs();
    std::size_t parsed = 0;
    for (auto _ : state) {
        for (const auto& input : all) {
            auto url = boost::urls::parse_uri(input.text);
            parsed += url.has_value();
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
    state.counters["parsed"] =
        static_cast<double>(parsed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BoostParseUri);

// Prints the ratio of the two rates (medians when run with repetitions) after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end()) rates_[run.run_name.function_name] = rate->second;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double ours = rates_["BM_ParseUrl"], boost = rates_["BM_BoostParseUri"];
        if (ours > 0 && boost > 0)
            std::printf(
                "%zu inputs: parse_url %.2f M/s, parse_uri %.2f M/s, parse_url/parse_uri %.2f\n",
                inputs().size(), ours / 1e6, boost / 1e6, ours / boost);
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
