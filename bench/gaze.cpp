// Face and eye detection plus gaze estimation of one 640 x 480 camera frame, on one core: the
// eye tracker's work per frame. Goal: under 33 ms, so that it keeps up with 30 frames a second.
// Two frames: a drawn face that the cascades find with both eyes (the whole road), and a frame of
// noise without a face (the face search over every scale, with nothing to stop it early).
#include <benchmark/benchmark.h>

#include <random>

#include "gaze/DrawnFace.h"
#include "gaze/GazeEstimator.h"
#include "platform/VirtualClock.h"
#include "platform/camera/HaarFaceLandmarkDetector.h"

namespace {

using namespace velko;

CameraFrame noiseFrame() {
    CameraFrame frame{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 255);
    for (auto& byte : frame.bgr) byte = static_cast<uint8_t>(value(random));
    return frame;
}

void runFrames(benchmark::State& state, const CameraFrame& frame, bool expectFace) {
    HaarFaceLandmarkDetector detector;
    VirtualClock clock;
    GazeEstimator estimator(clock);
    const Rect screen{{0, 0}, {1920, 1080}};
    for (auto _ : state) {
        const auto faces = detector.detectFaces(frame);
        if (!faces.empty() && faces[0].landmarks) {
            benchmark::DoNotOptimize(estimator.estimate(*faces[0].landmarks, screen, false));
        } else if (expectFace) {
            state.SkipWithError("the drawn face was not found");
            break;
        }
    }
}

void BM_DetectAndEstimateFace(benchmark::State& state) {
    runFrames(state, test::drawnFace(), true);
}
BENCHMARK(BM_DetectAndEstimateFace)->Unit(benchmark::kMillisecond);

void BM_DetectWithoutFace(benchmark::State& state) {
    runFrames(state, noiseFrame(), false);
}
BENCHMARK(BM_DetectWithoutFace)->Unit(benchmark::kMillisecond);

}  // namespace
