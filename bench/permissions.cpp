// How long each permission probe holds the main thread (the walk tests permissions there), on the
// real display and sound server. Run under the test services:
//   bash -c 'source scripts/services.sh; velko_services_up x11 dbus pulseaudio;
//            build/bench/velko_bench_permissions'
#include <benchmark/benchmark.h>

#include "platform/permissions/LinuxDeviceAccess.h"

namespace velko {
namespace {

template <class Probe>
void probe(benchmark::State& state, Probe run) {
    LinuxDeviceAccess devices;
    for (auto _ : state) benchmark::DoNotOptimize(run(devices));
}

void screenCapture(benchmark::State& state) {
    probe(state, [](LinuxDeviceAccess& d) { return d.canCaptureScreen(); });
}
void syntheticInput(benchmark::State& state) {
    probe(state, [](LinuxDeviceAccess& d) { return d.canSynthesizeInput(); });
}
void microphone(benchmark::State& state) {
    probe(state, [](LinuxDeviceAccess& d) { return d.microphoneStatus(); });
}
void camera(benchmark::State& state) {
    probe(state, [](LinuxDeviceAccess& d) { return d.cameraStatus(); });
}

BENCHMARK(screenCapture)->Unit(benchmark::kMillisecond);
BENCHMARK(syntheticInput)->Unit(benchmark::kMillisecond);
BENCHMARK(microphone)->Unit(benchmark::kMillisecond);
BENCHMARK(camera)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velko
