#pragma once
// What the read benchmarks share: the figures of one round of reads (wall time and
// this thread's CPU time), the median over rounds, the printed rows and ratios, and
// an I/O database service that keeps nothing, to time the component's protocol alone.
#include "scan/IoDatabaseService.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace benchreads {

// CPU time of this thread so far, in seconds, from the scheduler's exact account
// (rusage's split into user and kernel time is sampled per tick and too coarse here).
inline double cpuNow()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Figures {
    double seconds = 0;
    double cpu = 0;
    int failures = 0;
    int n = 0;
    double perSecond() const { return n / seconds; }
    double cpuMicros() const { return cpu / n * 1e6; }
};

// Times n calls of `once` (true: a good read), after 20 calls to warm up.
template <class Once>
Figures measure(int n, Once once)
{
    for (int i = 0; i < 20; ++i) once();
    Figures f;
    f.n = n;
    const double cpu0 = cpuNow();
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < n; ++i)
        if (!once()) ++f.failures;
    clock_gettime(CLOCK_MONOTONIC, &end);
    f.cpu = cpuNow() - cpu0;
    f.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    return f;
}

// A round that could not start: every read counts as failed.
inline Figures failedRound(int n)
{
    Figures f;
    f.n = n;
    f.failures = n;
    f.seconds = 1;
    return f;
}

// An I/O database service that keeps nothing, to time the protocol alone.
class NoIoDatabase : public buslink::IoDatabaseService {
public:
    void update(const QVariant&, const buslink::VariantArray&, int) override {}
    void updateLost(const QVariant&, int, int, int, int) override {}
    qint16 read(const QVariant&, buslink::VariantArray&, const QVariant&) override { return 0; }
    qint16 readValue(const QVariant&, QVariant&, qint16&, qint16&, qint32&) override { return 0; }
    qint16 nextQueuedWrite(QVariant&, QVariant&, qint16&, qint16&) override { return 0; }
};

struct Summary {
    int n = 0;
    int failures = 0;
    double perSecond = 0;
    double cpuMicros = 0;
};

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.empty() ? 0 : v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The median round of each figure: one disturbed round (another process taking the
// core) moves a median little, where it would move a total a lot.
inline Summary summarise(const std::vector<Figures>& rounds)
{
    Summary s;
    std::vector<double> rates, cpu;
    for (const Figures& f : rounds) {
        s.n += f.n;
        s.failures += f.failures;
        rates.push_back(f.perSecond());
        cpu.push_back(f.cpuMicros());
    }
    s.perSecond = median(rates);
    s.cpuMicros = median(cpu);
    return s;
}

inline void print(const char* name, const Summary& s)
{
    std::printf("%-22s %6d reads  %8.1f reads/s  %6.2f us CPU/read  %d failed\n", name, s.n, s.perSecond, s.cpuMicros,
                s.failures);
}

inline void printRatio(const char* what, const Summary& s, const Summary& reference)
{
    std::printf("ratio %s / libmodbus: throughput %.2f, CPU per read %.2f\n", what, s.perSecond / reference.perSecond,
                s.cpuMicros / reference.cpuMicros);
}

}  // namespace benchreads
