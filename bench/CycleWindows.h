#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LiveVelko.h"

// The CPU of each of velko's 8 s analysis cycles, one by one, on the real process: its CPU read
// every 20 ms beside its console's lines as they come, a cycle's window set by the lines that
// start and end it, and what velko spends all through the call outside any cycle taken off.
namespace velko::bench {

// CPU seconds so far at a moment: velko's beyond hearing (every thread of it, the ended ones too,
// but its recogniser's and its sound-server clients'), its main thread's, and the ChromaDB
// server's.
struct CpuSample {
    SteadyClock::time_point at;
    double own = 0, main = 0, store = 0;
};

// Reads them every 20 ms in a thread of its own while it lives. A process's CPU clock counts all
// its threads, the ended ones too, in nanoseconds (/proc's stat counts in 10 ms ticks, as much as
// a cycle's figure); a thread's run time is its schedstat's first field. The hearing threads are
// found by name once a second, each counted from when it was found: one that starts anew (the
// sound server back) leaves at most a second of its work in velko's own.
class CpuSampler {
public:
    CpuSampler(pid_t velko, pid_t store)
        : velko_(velko),
          store_(store),
          velkoClock_(processClock(velko)),
          storeClock_(store > 0 ? processClock(store) : -1),
          thread_([this] { run(); }) {}
    ~CpuSampler() {
        stopping_ = true;
        thread_.join();
    }
    CpuSampler(const CpuSampler&) = delete;
    CpuSampler& operator=(const CpuSampler&) = delete;

    // The CPU seconds at `time`, between the two samples around it (the nearest one outside
    // them).
    CpuSample at(SteadyClock::time_point time) const {
        std::lock_guard lock(mutex_);
        const auto after = std::lower_bound(
            samples_.begin(), samples_.end(), time,
            [](const CpuSample& sample, SteadyClock::time_point t) { return sample.at < t; });
        if (after == samples_.begin()) return samples_.empty() ? CpuSample{time} : *after;
        if (after == samples_.end()) return samples_.back();
        const CpuSample& before = *(after - 1);
        const double share = secondsBetween(before.at, time) / secondsBetween(before.at, after->at);
        const auto between = [share](double a, double b) { return a + (b - a) * share; };
        return {time, between(before.own, after->own), between(before.main, after->main),
                between(before.store, after->store)};
    }
    // The CPU this sampler used: the benchmark's, not the floor's.
    double selfSeconds() const { return self_.load(); }

private:
    // A thread's run time in seconds, or -1 once it has ended.
    static double runSeconds(const std::string& task) {
        std::FILE* file = std::fopen((task + "/schedstat").c_str(), "r");
        if (!file) return -1;
        unsigned long long nanoseconds = 0;
        const bool read = std::fscanf(file, "%llu", &nanoseconds) == 1;
        std::fclose(file);
        return read ? static_cast<double>(nanoseconds) / 1e9 : -1;
    }

    struct Hearing {
        double found = 0, last = 0;
    };

    void findHearingThreads() {
        for (const auto& [id, thread] : ThreadTimes::of(velko_).byId) {
            if (!hearsTheCall(thread.first) || hearing_.contains(id)) continue;
            const double now = runSeconds(tasks_ + id);
            if (now >= 0) hearing_[id] = {now, now};
        }
    }

    void run() {
        const std::string main = tasks_ + std::to_string(velko_);
        auto next = SteadyClock::now();
        for (int round = 0; !stopping_; ++round) {
            if (round % 50 == 0) findHearingThreads();
            CpuSample sample;
            sample.at = SteadyClock::now();
            const double velko = cpuSecondsOn(velkoClock_, velko_);
            double hearing = 0;
            for (auto& [id, thread] : hearing_) {
                const double now = runSeconds(tasks_ + id);
                if (now >= 0) thread.last = now;
                hearing += thread.last - thread.found;
            }
            sample.own = velko - hearing;
            sample.main = std::max(0.0, runSeconds(main));
            sample.store = store_ > 0 ? cpuSecondsOn(storeClock_, store_) : 0;
            {
                std::lock_guard lock(mutex_);
                samples_.push_back(sample);
            }
            timespec used{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
            self_ = static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }

    const pid_t velko_, store_;
    const clockid_t velkoClock_, storeClock_;
    const std::string tasks_ = "/proc/" + std::to_string(velko_) + "/task/";
    std::map<std::string, Hearing> hearing_;
    mutable std::mutex mutex_;
    std::vector<CpuSample> samples_;
    std::atomic<double> self_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// One analysis cycle in velko's console: from the timer's line to the last line of its results
// reaching the panel, widened by `kLead` before and `kTail` after; `shown` when they reached it
// (not a tick that found nothing new, waited for the last analysis or failed).
struct CycleWindow {
    SteadyClock::time_point start, end;
    bool shown = false;
    // Still under way at the last line read.
    bool cut = false;
    // When its last line came, before the tail.
    SteadyClock::time_point lastLine;
};

// A line comes some milliseconds after velko wrote it (its console's writer thread, the pipe,
// the benchmark's 2 ms reads): the window opens 10 ms before the timer's line.
constexpr auto kLead = std::chrono::milliseconds(10);
// After the panel's last line Qt still lays out and repaints what changed, in the main loop's
// next turns, and a resized panel waits for the X server first: 100 ms hold that with room for a
// loaded machine (the call's figures print the main thread's work per 20 ms after that line:
// some 3 ms in the first 20, 1 in the next, and back to the call's own rate within 60 ms).
constexpr auto kTail = std::chrono::milliseconds(100);

namespace cycle_lines {
inline constexpr const char* fired = "8-second timer fired - triggering analysis";
inline constexpr const char* update = "8-second update: ";
// After the update line, on the main loop's next turns: the panel takes the actions, then the
// summary it read meanwhile.
inline constexpr const char* actionsTaken = "Successfully integrated actions into unified panel";
inline constexpr const char* summaryTaken[] = {"Updated with cached conversation summary",
                                               "No activity detected - keeping analyzing state"};
// A tick that ends without an analysis.
inline constexpr const char* ended[] = {"No new segments since the last analysis",
                                        "The last analysis is still under way",
                                        "failed analyses before asking the model again",
                                        "Maintaining last successful state after error"};
}  // namespace cycle_lines

inline bool lineHolds(const std::string& line, const char* text) {
    return line.find(text) != std::string::npos;
}

// The cycles whose timer's line is in console lines [from, to), each up to its last line before
// the next timer's; one still under way at `to` is cut: it has no end yet.
inline std::vector<CycleWindow> cycleWindows(const Console& console, std::size_t from,
                                             std::size_t to) {
    using namespace cycle_lines;
    std::vector<CycleWindow> windows;
    for (std::size_t i = from; i < to; ++i) {
        if (!lineHolds(console.line(i), fired)) continue;
        CycleWindow window;
        window.start = console.timeOf(i) - kLead;
        std::size_t last = i;
        bool update = false, actions = false, summary = false, over = false;
        std::size_t j = i + 1;
        for (; j < to && !over && !lineHolds(console.line(j), fired); ++j) {
            const std::string& line = console.line(j);
            if (!update && lineHolds(line, cycle_lines::update)) {
                update = true;
                last = j;
            } else if (update && !actions && lineHolds(line, actionsTaken)) {
                actions = true;
                last = j;
            } else if (actions && !summary && std::ranges::any_of(summaryTaken, [&](auto t) {
                           return lineHolds(line, t);
                       })) {
                summary = true;
                last = j;
            } else if (!update &&
                       std::ranges::any_of(ended, [&](auto t) { return lineHolds(line, t); })) {
                last = j;
                over = true;
            }
            over = over || (actions && summary);
        }
        window.shown = update && actions && summary;
        if (!window.shown && !over) {
            last = j - 1;
            window.cut = j == to;
        }
        window.lastLine = console.timeOf(last);
        window.end = window.cut ? SteadyClock::time_point::max()
                                : window.lastLine + (window.shown ? kTail : kLead);
        windows.push_back(window);
    }
    return windows;
}

// Median and max of a list, and the standard error of its median from the median absolute
// deviation (1.4826 MAD for the spread, 1.2533 of it over the root of the count), which a few
// long cycles do not blow up as they would a standard deviation.
struct Median {
    double median = 0, max = 0, error = 0;
    std::size_t count = 0;

    static Median of(std::vector<double> values) {
        Median figure;
        figure.count = values.size();
        if (values.empty()) return figure;
        const auto middle = [](std::vector<double> list) {
            std::sort(list.begin(), list.end());
            const std::size_t n = list.size();
            return n % 2 ? list[n / 2] : (list[n / 2 - 1] + list[n / 2]) / 2;
        };
        figure.median = middle(values);
        figure.max = *std::max_element(values.begin(), values.end());
        std::vector<double> deviations;
        for (double value : values) deviations.push_back(std::abs(value - figure.median));
        figure.error =
            1.2533 * 1.4826 * middle(deviations) / std::sqrt(static_cast<double>(values.size()));
        return figure;
    }
};

// The cycles of a stretch of the call, each one's CPU in ms: velko's beyond hearing, its main
// thread's and the ChromaDB server's in its window, less the stretch's own rate outside every
// window times the window's length.
struct CycleFigures {
    std::vector<double> own, main, store, lengths;
    int notShown = 0;
    // Velko's work beyond hearing in the whole stretch and the cycles' sum, in ms; its work
    // outside every window, in ms, and the seconds it took.
    double stretchOwn = 0, cyclesOwn = 0, outsideOwn = 0, outsideSeconds = 0;
    double cycleSeconds = 8;
    // Velko's work beyond hearing and its main thread's after the panel's last line, each less
    // its rate outside the cycles, in ms per 20 ms step: the mean of the shown cycles.
    std::vector<double> tailOwn, tailMain;

    void add(const CycleFigures& more) {
        const double mine = static_cast<double>(own.size()),
                     theirs = static_cast<double>(more.own.size());
        const auto merged = [&](std::vector<double>& tail, const std::vector<double>& other) {
            tail.resize(std::max(tail.size(), other.size()), 0);
            for (std::size_t i = 0; i < other.size() && mine + theirs > 0; ++i) {
                tail[i] = (tail[i] * mine + other[i] * theirs) / (mine + theirs);
            }
        };
        merged(tailOwn, more.tailOwn);
        merged(tailMain, more.tailMain);
        own.insert(own.end(), more.own.begin(), more.own.end());
        main.insert(main.end(), more.main.begin(), more.main.end());
        store.insert(store.end(), more.store.begin(), more.store.end());
        lengths.insert(lengths.end(), more.lengths.begin(), more.lengths.end());
        notShown += more.notShown;
        stretchOwn += more.stretchOwn;
        cyclesOwn += more.cyclesOwn;
        outsideOwn += more.outsideOwn;
        outsideSeconds += more.outsideSeconds;
    }

    // "n cycles (m not shown), median a ms (max b), main c, window d ms; store e ms; the
    // cycles x % of the stretch's own work, outside them f ms per 8 s"
    std::string describe() const {
        const Median cpu = Median::of(own), mainThread = Median::of(main),
                     server = Median::of(store), length = Median::of(lengths);
        char text[320];
        std::snprintf(text, sizeof text,
                      "%zu cycles (%d not shown), median %.1f ms (max %.1f), main thread %.1f, "
                      "window %.0f ms; ChromaDB server median %.1f ms; the cycles %.0f %% of the "
                      "stretch's own work, outside them %.1f ms per 8 s",
                      cpu.count, notShown, cpu.median, cpu.max, mainThread.median, length.median,
                      server.median, stretchOwn > 0 ? 100 * cyclesOwn / stretchOwn : 0.0,
                      outsideSeconds > 0 ? outsideOwn / outsideSeconds * cycleSeconds : 0.0);
        return text;
    }
};

// The cycles whose windows lie inside [from, to], measured against the CPU outside every window
// there (a cycle's window cut by either end is left out of both).
inline CycleFigures measureCycles(const std::vector<CycleWindow>& windows,
                                  SteadyClock::time_point from, SteadyClock::time_point to,
                                  const CpuSampler& cpu, double cycleSeconds = 8.0) {
    CycleFigures figures;
    const CpuSample first = cpu.at(from), last = cpu.at(to);
    double insideSeconds = 0;
    CpuSample inside{};
    for (const auto& window : windows) {
        const auto start = std::max(window.start, from), end = std::min(window.end, to);
        if (end <= start) continue;
        const CpuSample a = cpu.at(start), b = cpu.at(end);
        insideSeconds += secondsBetween(start, end);
        inside.own += b.own - a.own;
        inside.main += b.main - a.main;
        inside.store += b.store - a.store;
    }
    const double outsideSeconds = secondsBetween(from, to) - insideSeconds;
    if (outsideSeconds <= 0) return figures;
    const auto rate = [&](double whole, double within) {
        return (whole - within) / outsideSeconds;
    };
    const double ownRate = rate(last.own - first.own, inside.own);
    const double mainRate = rate(last.main - first.main, inside.main);
    const double storeRate = rate(last.store - first.store, inside.store);
    figures.stretchOwn = 1000 * (last.own - first.own);
    figures.outsideOwn = 1000 * ownRate * outsideSeconds;
    figures.outsideSeconds = outsideSeconds;
    figures.cycleSeconds = cycleSeconds;
    constexpr int kTailSteps = 8;
    constexpr double kStep = 0.020;
    figures.tailOwn.assign(kTailSteps, 0);
    figures.tailMain.assign(kTailSteps, 0);
    for (const auto& window : windows) {
        if (window.cut || window.start < from || window.end > to) continue;
        if (!window.shown) {
            ++figures.notShown;
            continue;
        }
        const CpuSample a = cpu.at(window.start), b = cpu.at(window.end);
        const double seconds = secondsBetween(window.start, window.end);
        figures.own.push_back(1000 * (b.own - a.own - ownRate * seconds));
        figures.main.push_back(1000 * (b.main - a.main - mainRate * seconds));
        figures.store.push_back(1000 * (b.store - a.store - storeRate * seconds));
        figures.lengths.push_back(1000 * seconds);
        figures.cyclesOwn += figures.own.back();
        for (int step = 0; step < kTailSteps; ++step) {
            const auto at = [&](int k) {
                return cpu.at(window.lastLine + std::chrono::duration_cast<SteadyClock::duration>(
                                                    std::chrono::duration<double>(kStep * k)));
            };
            const CpuSample before = at(step), after = at(step + 1);
            figures.tailOwn[step] += 1000 * (after.own - before.own - ownRate * kStep);
            figures.tailMain[step] += 1000 * (after.main - before.main - mainRate * kStep);
        }
    }
    const auto shown = static_cast<double>(figures.own.size());
    for (auto* tail : {&figures.tailOwn, &figures.tailMain}) {
        for (double& step : *tail) step = shown > 0 ? step / shown : 0;
    }
    return figures;
}

}  // namespace velko::bench
