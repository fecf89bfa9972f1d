// Speed of the chip model: the 60 s, 9-voice reference log rendered at the
// chip's rate, in samples per second of one core.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chip/opl2.h"
#include "veltoplay/chip_script.h"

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
    auto chip = std::make_unique<opl2_chip>();
    std::vector<int16_t> block(8192);
    int64_t checksum = 0;
    for (auto _ : state) {
        opl2_reset(*chip);
        for (const chip_command& command : script.commands) {
            uint32_t remaining = command.wait_samples;
            while (remaining > 0) {
                const uint32_t count = remaining < block.size() ? remaining : static_cast<uint32_t>(block.size());
                opl2_generate(*chip, block.data(), count);
                checksum += block[count - 1];
                remaining -= count;
            }
            if (command.write)
                opl2_write(*chip, command.reg, command.value);
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(script.total_samples));
}
BENCHMARK(render_bench60)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
