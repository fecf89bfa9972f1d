// Speed of the chip model: the 60 s, 9-voice log rendered the way veltoplay
// renders it (power-on, the /IC hold, then the log), in samples per second of
// one core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "capture/chip_script.h"
#include "capture/render.h"

namespace {

const chip_script& bench_script()
{
    static const chip_script script = [] {
        chip_script loaded;
        std::ifstream file(VELTO_BENCH_LOG, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string error;
        if (text.empty() || !read_register_log(VELTO_BENCH_LOG, text, loaded, error))
            loaded.commands.clear();
        return loaded;
    }();
    return script;
}

void render_bench60(benchmark::State& state)
{
    const chip_script& script = bench_script();
    if (script.commands.empty()) {
        state.SkipWithError("cannot read " VELTO_BENCH_LOG);
        return;
    }
    int64_t checksum = 0;
    for (auto _ : state)
        render_script(script, [&](const int16_t* samples, size_t count) { checksum += samples[count - 1]; });
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(script.total_samples));
}
BENCHMARK(render_bench60)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
