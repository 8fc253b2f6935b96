#include "render/Loudness.h"

#include "io/Failure.h"
#include "render/TruePeak.h"
#include "render/VectorClones.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cmath>
#include <limits>
#include <vector>

namespace plumpifier::cli
{
namespace
{
// EBU R 128's absolute gate, -70 LUFS, as an energy.
const double absoluteGateEnergy = std::pow (10.0, (-70.0 + 0.691) / 10.0);
constexpr double pi = 3.14159265358979323846;

double loudnessOfEnergy (double energy)
{
    return energy > 0.0 ? 10.0 * std::log10 (energy) - 0.691 : -HUGE_VAL;
}

// BS.1770's K-weighting, the high shelf and then the high-pass, as one fourth-order
// filter, with the coefficients libebur128 computes for the rate.
struct KWeighting
{
    explicit KWeighting (double rate)
    {
        double f0 = 1681.974450955533, Q = 0.7071752369554196;
        const double G = 3.999843853973347;
        double K = std::tan (pi * f0 / rate);
        const double Vh = std::pow (10.0, G / 20.0), Vb = std::pow (Vh, 0.4996667741545416);
        const double a0 = 1.0 + K / Q + K * K;
        const double pb[3] = { (Vh + Vb * K / Q + K * K) / a0, 2.0 * (K * K - Vh) / a0, (Vh - Vb * K / Q + K * K) / a0 };
        const double pa[3] = { 1.0, 2.0 * (K * K - 1.0) / a0, (1.0 - K / Q + K * K) / a0 };
        f0 = 38.13547087602444;
        Q = 0.5003270373238773;
        K = std::tan (pi * f0 / rate);
        const double rb[3] = { 1.0, -2.0, 1.0 };
        const double ra[3] = { 1.0, 2.0 * (K * K - 1.0) / (1.0 + K / Q + K * K), (1.0 - K / Q + K * K) / (1.0 + K / Q + K * K) };
        b[0] = pb[0] * rb[0];
        b[1] = pb[0] * rb[1] + pb[1] * rb[0];
        b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
        b[3] = pb[1] * rb[2] + pb[2] * rb[1];
        b[4] = pb[2] * rb[2];
        a[1] = pa[0] * ra[1] + pa[1] * ra[0];
        a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
        a[3] = pa[1] * ra[2] + pa[2] * ra[1];
        a[4] = pa[2] * ra[2];
    }
    double b[5] {}, a[5] {};
};

// One channel's filter memory: the last four values of the recursive part.
using FilterState = std::array<double, 4>;

// A sample through the filter, in two halves: the recursion's new value, then the
// K-weighted output from it and the memory moved on. The recursion's newest term is
// subtracted last, so each sample waits for the one before it one multiplication and
// one subtraction, not four of each.
struct Recursion
{
    double v1, v2, v3, v4;

    double next (const KWeighting& k, float x) const { return static_cast<double> (x) - k.a[2] * v2 - k.a[3] * v3 - k.a[4] * v4 - k.a[1] * v1; }

    double output (const KWeighting& k, double v0)
    {
        const double y = k.b[0] * v0 + k.b[1] * v1 + k.b[2] * v2 + k.b[3] * v3 + k.b[4] * v4;
        v4 = v3;
        v3 = v2;
        v2 = v1;
        v1 = v0;
        return y;
    }
};

// Adds the squares of n K-weighted samples of one channel to sum.
inline void weighChannel (const KWeighting& k, FilterState& v, const float* x, int n, double& sum)
{
    Recursion r { v[0], v[1], v[2], v[3] };
    double total = sum;
    for (int i = 0; i < n; ++i)
    {
        const double y = r.output (k, r.next (k, x[i]));
        total += y * y;
    }
    sum = total;
    v = { r.v1, r.v2, r.v3, r.v4 };
}

// Two channels side by side: their recursions are independent, so each hides the
// other's latency. The same arithmetic, to the bit, as one channel at a time.
inline void weighPair (const KWeighting& k, FilterState& va, FilterState& vb, const float* xa, const float* xb, int n, double& sumA, double& sumB)
{
    Recursion a { va[0], va[1], va[2], va[3] }, b { vb[0], vb[1], vb[2], vb[3] };
    double totalA = sumA, totalB = sumB;
    for (int i = 0; i < n; ++i)
    {
        const double a0 = a.next (k, xa[i]), b0 = b.next (k, xb[i]);
        const double ya = a.output (k, a0), yb = b.output (k, b0);
        totalA += ya * ya;
        totalB += yb * yb;
    }
    sumA = totalA;
    sumB = totalB;
    va = { a.v1, a.v2, a.v3, a.v4 };
    vb = { b.v1, b.v2, b.v3, b.v4 };
}

// A state that has decayed below the smallest normal double is silence: kept as
// denormals it would only slow every sample after it.
void flushTiny (FilterState& v)
{
    for (auto& x : v)
        if (std::fabs (x) < std::numeric_limits<double>::min())
            x = 0.0;
}
} // namespace

struct LoudnessMeter::State
{
    explicit State (double sampleRate) : k (sampleRate) {}

    KWeighting k;
    std::vector<FilterState> filters; // per channel
    std::vector<double> weights;      // per channel: 0 (not measured), 1, or 1.41 for the surrounds
    std::vector<double> stepSums;     // per channel: the squares of this 100 ms step so far
    std::vector<TruePeak> truePeaks;  // per channel (none when not measured)
    int channels = 0;
    double rate = 0.0;
    std::vector<float> planar;
    double peak = 0.0;
    double sumOfSquares = 0.0;
    long long samples = 0;
    long long nonFinite = 0;

    // The loudness is taken every 100 ms of signal, the step the standard measures at:
    // the step's energy, and from the last 4 and 30 steps the momentary and short-term
    // loudness, whose highest values are kept.
    size_t step = 0, sinceStep = 0, steps = 0;
    std::array<double, 30> recent {};
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
    // The energy of every 400 ms gating block (a step apart) at or above the absolute
    // gate, in order: what an album's loudness is taken over, here or on other machines.
    std::vector<double> gatingBlocks;
    // The energy of every 3 s block, a second apart, at or above the absolute gate: what
    // the loudness range is taken over (EBU Tech 3342).
    std::vector<double> shortTermBlocks;

    // The mean energy of the last `count` 100 ms steps.
    double energyOf (size_t seen, size_t count) const
    {
        double sum = 0.0;
        for (size_t i = seen - count; i < seen; ++i)
            sum += recent[i % recent.size()];
        return sum / static_cast<double> (count);
    }

    void endStep()
    {
        double energy = 0.0;
        for (size_t c = 0; c < stepSums.size(); ++c)
        {
            energy += weights[c] * stepSums[c];
            stepSums[c] = 0.0;
            flushTiny (filters[c]);
        }
        recent[steps % recent.size()] = energy / static_cast<double> (step);
        ++steps;
        if (steps >= 4)
        {
            const double block = energyOf (steps, 4);
            if (block >= absoluteGateEnergy)
                gatingBlocks.push_back (block);
            maxMomentary = std::max (maxMomentary, loudnessOfEnergy (block));
        }
        if (steps >= 30)
        {
            const double shortTerm = energyOf (steps, 30);
            maxShortTerm = std::max (maxShortTerm, loudnessOfEnergy (shortTerm));
            if (steps % 10 == 0 && shortTerm >= absoluteGateEnergy)
                shortTermBlocks.push_back (shortTerm);
        }
    }

    // n frames of finite, planar samples.
    void weigh (const float* const* x, size_t n)
    {
        for (size_t done = 0; done < n;)
        {
            const auto count = static_cast<int> (std::min (n - done, step - sinceStep));
            int c = 0;
            for (; c + 1 < channels; c += 2)
            {
                const auto i = static_cast<size_t> (c);
                weighPair (k, filters[i], filters[i + 1], x[c] + done, x[c + 1] + done, count, stepSums[i], stepSums[i + 1]);
            }
            if (c < channels)
                weighChannel (k, filters[static_cast<size_t> (c)], x[c] + done, count, stepSums[static_cast<size_t> (c)]);
            done += static_cast<size_t> (count);
            sinceStep += static_cast<size_t> (count);
            if (sinceStep == step)
            {
                sinceStep = 0;
                endStep();
            }
        }
    }

    // EBU Tech 3342: the spread between the 10th and the 95th percentile of the
    // short-term loudness, over the blocks within 20 LU of their mean energy.
    double loudnessRange() const
    {
        if (shortTermBlocks.empty())
            return 0.0;
        auto sorted = shortTermBlocks;
        std::sort (sorted.begin(), sorted.end());
        double mean = 0.0;
        for (const double z : sorted)
            mean += z;
        mean /= static_cast<double> (sorted.size());
        const double gate = mean * std::pow (10.0, -20.0 / 10.0);
        const auto first = std::lower_bound (sorted.begin(), sorted.end(), gate);
        const auto size = static_cast<size_t> (sorted.end() - first);
        if (size == 0)
            return 0.0;
        const double high = first[static_cast<size_t> (static_cast<double> (size - 1) * 0.95 + 0.5)];
        const double low = first[static_cast<size_t> (static_cast<double> (size - 1) * 0.1 + 0.5)];
        return loudnessOfEnergy (high) - loudnessOfEnergy (low);
    }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, const ChannelLayout& layout, bool truePeak) : state (std::make_unique<State> (sampleRate))
{
    if (! (sampleRate >= 16.0 && sampleRate <= 2822400.0) || numChannels < 1)
        throw Failure ("cannot measure loudness at " + juce::String (sampleRate).toStdString() + " Hz");
    auto& s = *state;
    s.channels = numChannels;
    s.rate = sampleRate;
    if (truePeak)
        s.truePeaks.assign (static_cast<size_t> (numChannels), TruePeak (sampleRate));
    s.filters.assign (static_cast<size_t> (numChannels), FilterState {});
    s.stepSums.assign (static_cast<size_t> (numChannels), 0.0);
    s.weights.assign (static_cast<size_t> (numChannels), 1.0);
    // BS.1770's weights: the LFE left out, the surrounds 1.41 (+1.5 dB); a layout not
    // given is mono or stereo.
    if (layout.size() == static_cast<size_t> (numChannels) && numChannels > 2)
        for (size_t ch = 0; ch < layout.size(); ++ch)
        {
            const double weight = loudnessWeight (layout[ch]);
            s.weights[ch] = weight == 0.0 ? 0.0 : weight > 1.0 ? 1.41 : 1.0;
        }
    // 100 ms in whole frames, rounded as libebur128 rounds it.
    s.step = static_cast<size_t> ((static_cast<unsigned long> (std::lround (sampleRate)) + 5) / 10);
}

LoudnessMeter::~LoudnessMeter() = default;

namespace
{
// The largest magnitude and the sum of squares of n finite samples, in eight independent
// lanes (so the loop vectorises without reordering any one sum).
VECTOR_CLONES void levels (const float* x, int n, float& largest, double& sumOfSquares)
{
    // The lanes are floats, but hold one block only; the running total they are added to is a
    // double, so a long file does not lose precision.
    float peak[8] = {}, squares[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            const float v = x[i + j];
            peak[j] = std::max (peak[j], std::fabs (v));
            squares[j] += v * v;
        }
    // The rest goes to lane 0: of 20 samples, 16 fill the lanes and 4 are added here.
    for (; i < n; ++i)
    {
        peak[0] = std::max (peak[0], std::fabs (x[i]));
        squares[0] += x[i] * x[i];
    }
    for (int j = 0; j < 8; ++j)
    {
        largest = std::max (largest, peak[j]);
        sumOfSquares += squares[j];
    }
}

VECTOR_CLONES int countNonFinite (const float* x, int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += std::isfinite (x[i]) ? 0 : 1;
    return count;
}
} // namespace

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    auto& s = *state;
    if (numSamples <= 0)
        return;
    const auto n = static_cast<size_t> (numSamples);
    s.planar.resize (n * static_cast<size_t> (s.channels));
    std::array<const float*, 8> fixedChannels {};
    std::vector<const float*> moreChannels;
    const float** channels = fixedChannels.data();
    if (s.channels > static_cast<int> (fixedChannels.size()))
    {
        moreChannels.resize (static_cast<size_t> (s.channels));
        channels = moreChannels.data();
    }

    for (int ch = 0; ch < s.channels; ++ch)
    {
        // Non-finite samples are counted and measured as silence.
        const float* x = block.getReadPointer (ch);
        if (const int bad = countNonFinite (x, numSamples); bad > 0)
        {
            s.nonFinite += bad;
            float* clean = s.planar.data() + static_cast<size_t> (ch) * n;
            for (int i = 0; i < numSamples; ++i)
                clean[i] = std::isfinite (x[i]) ? x[i] : 0.0f;
            x = clean;
        }
        float largest = 0.0f;
        levels (x, numSamples, largest, s.sumOfSquares);
        s.peak = std::max (s.peak, static_cast<double> (largest));
        if (! s.truePeaks.empty())
            s.truePeaks[static_cast<size_t> (ch)].add (x, numSamples);
        channels[ch] = x;
    }
    s.samples += static_cast<long long> (numSamples) * s.channels;
    s.weigh (channels, n);
}

LoudnessReport LoudnessMeter::report() const
{
    LoudnessReport r;
    const auto& s = *state;
    r.nonFiniteSamples = s.nonFinite;
    r.samplePeakDb = s.peak > 0.0 ? 20.0 * std::log10 (s.peak) : -HUGE_VAL;

    // As the library reports it: never below the sample peak.
    double truePeak = s.peak;
    for (const auto& channel : s.truePeaks)
        truePeak = std::max (truePeak, channel.peak());
    if (s.truePeaks.empty())
        r.truePeakDb = std::numeric_limits<double>::quiet_NaN();
    else if (truePeak > 0.0)
        r.truePeakDb = 20.0 * std::log10 (truePeak);
    // What needs a whole gating block (400 ms; 3 s for the short-term loudness) or any
    // sound at all is not measured on less, and says so (NaN: "n/a", null in JSON).
    const auto frames = s.channels > 0 ? s.samples / s.channels : 0;
    const bool oneBlock = static_cast<double> (frames) >= 0.4 * s.rate;
    const auto finiteSamples = s.samples - s.nonFinite;
    const double rms = finiteSamples > 0 ? std::sqrt (s.sumOfSquares / static_cast<double> (finiteSamples)) : 0.0;
    const bool sound = rms > 0.0 && s.peak > 0.0;
    const double notMeasured = std::numeric_limits<double>::quiet_NaN();

    r.maxMomentaryLufs = oneBlock && sound ? s.maxMomentary : notMeasured;
    r.maxShortTermLufs = static_cast<double> (frames) >= 3.0 * s.rate && sound ? s.maxShortTerm : notMeasured;

    const double lufs = gatedLoudness ({ &s.gatingBlocks });
    r.integratedLufs = oneBlock && sound ? lufs : notMeasured;
    const double range = s.loudnessRange();
    r.loudnessRangeLu = std::isfinite (r.integratedLufs) && std::isfinite (range) ? range : notMeasured;
    r.crestFactorDb = oneBlock && sound ? 20.0 * std::log10 (s.peak / rms) : notMeasured;
    return r;
}

const std::vector<double>& LoudnessMeter::gatingBlocks() const
{
    return state->gatingBlocks;
}

double LoudnessMeter::combinedLoudness (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<const std::vector<double>*> blocks;
    for (const auto* m : meters)
        blocks.push_back (&m->gatingBlocks());
    return gatedLoudness (blocks);
}

double gatedLoudness (const std::vector<const std::vector<double>*>& programmes)
{
    // EBU R 128: the mean energy of the blocks above the absolute gate sets a relative
    // gate 10 LU below it; the loudness is the mean energy of the blocks above both.
    // Summed programme by programme and block by block in order, so the same blocks give
    // the same bits wherever they were measured.
    double sum = 0.0;
    size_t count = 0;
    for (const auto* blocks : programmes)
        for (const double z : *blocks)
            if (z >= absoluteGateEnergy)
            {
                sum += z;
                ++count;
            }
    if (count == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const double relativeGate = sum / static_cast<double> (count) * 0.1;
    double gated = 0.0;
    size_t above = 0;
    for (const auto* blocks : programmes)
        for (const double z : *blocks)
            if (z >= absoluteGateEnergy && z >= relativeGate)
            {
                gated += z;
                ++above;
            }
    if (above == 0)
        return std::numeric_limits<double>::quiet_NaN();
    const double lufs = 10.0 * std::log10 (gated / static_cast<double> (above)) - 0.691;
    return std::isfinite (lufs) ? lufs : std::numeric_limits<double>::quiet_NaN();
}

// The mutex guards waiting, spare, stopping and busy. filling and filled belong to the calling
// thread, and the meter to the worker thread while busy is set. One condition variable serves
// every wait, hence notify_all throughout.
struct BackgroundMeter::Worker
{
    static constexpr int chunkFrames = 16384, mostWaiting = 8;

    Worker (int channels, double rate, const ChannelLayout& layout, bool truePeak) : meter (channels, rate, layout, truePeak), filling (channels, chunkFrames)
    {
        // Started in the body, when every member that run uses has been built.
        thread = std::thread ([this] { run(); });
    }

    // Chunks already queued are still measured, since run leaves only on an empty queue; a partly
    // filled chunk is dropped. The join must come before the members go, as the thread uses them.
    ~Worker()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    void add (const juce::AudioBuffer<float>& block, int n)
    {
        for (int done = 0; done < n;)
        {
            // With 16000 frames filled and 1000 arriving, 384 complete the chunk and 616 open the
            // next.
            const int count = std::min (n - done, chunkFrames - filled);
            for (int ch = 0; ch < filling.getNumChannels(); ++ch)
                filling.copyFrom (ch, filled, block, ch, done, count);
            filled += count;
            done += count;
            if (filled == chunkFrames)
                hand();
        }
    }

    // Queues the chunk being filled and takes a spare one (or a new one) to fill next.
    void hand()
    {
        std::unique_lock<std::mutex> lock (mutex);
        // Holds the caller back while 8 chunks wait, which bounds the memory: 131072 frames, about
        // 2.7 s at 48 kHz.
        changed.wait (lock, [this] { return waiting.size() < mostWaiting; });
        waiting.push_back ({ std::move (filling), filled });
        if (! spare.empty())
        {
            filling = std::move (spare.back());
            spare.pop_back();
        }
        else
        {
            // filling has just been moved from, so the channel count is taken from the queued
            // chunk, which cannot be popped while the lock is held.
            filling = juce::AudioBuffer<float> (waiting.back().first.getNumChannels(), chunkFrames);
        }
        filled = 0;
        changed.notify_all();
    }

    LoudnessReport report()
    {
        // The last chunk is seldom full; without this its frames would be missing from the
        // figures.
        if (filled > 0)
            hand();
        std::unique_lock<std::mutex> lock (mutex);
        // An empty queue is not enough: the worker takes a chunk out before measuring it, and busy
        // covers that time.
        changed.wait (lock, [this] { return waiting.empty() && ! busy; });
        return meter.report();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait (lock, [this] { return stopping || ! waiting.empty(); });
            // Woken with nothing queued means stopping is set.
            if (waiting.empty())
                return;
            auto [chunk, frames] = std::move (waiting.front());
            waiting.pop_front();
            // Set before the lock is released, so report cannot find the queue empty and the
            // worker idle while a chunk is still to be measured.
            busy = true;
            // Measuring runs unlocked so that the caller can go on queueing chunks.
            lock.unlock();
            meter.add (chunk, frames);
            lock.lock();
            busy = false;
            spare.push_back (std::move (chunk));
            changed.notify_all();
        }
    }

    LoudnessMeter meter;
    juce::AudioBuffer<float> filling;
    int filled = 0;
    std::deque<std::pair<juce::AudioBuffer<float>, int>> waiting;
    std::vector<juce::AudioBuffer<float>> spare;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false, busy = false;
    std::thread thread;
};

BackgroundMeter::BackgroundMeter (int numChannels, double sampleRate, const ChannelLayout& layout, bool truePeak)
    : worker (std::make_unique<Worker> (numChannels, sampleRate, layout, truePeak))
{
}
BackgroundMeter::~BackgroundMeter() = default;

void BackgroundMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    worker->add (block, numSamples);
}

LoudnessReport BackgroundMeter::report()
{
    return worker->report();
}

const LoudnessMeter& BackgroundMeter::meter()
{
    // Called only for its wait. The reference returned lasts as long as this object, and adding
    // more blocks sets the worker writing to that meter again.
    worker->report();
    return worker->meter;
}

juce::String formatDb (double value, int decimals)
{
    if (std::isnan (value))
        return "n/a"; // not measured: silence, or too short to measure
    if (! std::isfinite (value))
        return value < 0 ? "-inf" : "inf";
    // Rounded first, so a level just below zero reads 0.0, not -0.0.
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (value * scale) / scale;
    // At one decimal, -0.04 rounds to -0.0, which equals 0.0 and is replaced by it.
    return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
}
} // namespace plumpifier::cli
