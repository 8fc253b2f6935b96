#include "render/Loudness.h"

#include "io/Failure.h"
#include "render/TruePeak.h"
#include "render/VectorClones.h"

#include <ebur128.h>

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
// EBU R 128's absolute gate, -70 LUFS, as an energy (the library's own constant).
const double absoluteGateEnergy = std::pow (10.0, (-70.0 + 0.691) / 10.0);
} // namespace

struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    std::vector<TruePeak> truePeaks; // per channel (none when not measured); the library's own is four times slower
    int channels = 0;
    double rate = 0.0;
    std::vector<float> interleaved, planar;
    double peak = 0.0;
    double sumOfSquares = 0.0;
    long long samples = 0;
    long long nonFinite = 0;

    // Momentary and short-term loudness are read every 100 ms of signal, the step the
    // standard measures them at, and their highest values kept.
    size_t step = 0, sinceReading = 0, framesSeen = 0, steps = 0;
    std::array<double, 30> recent {};
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;
    // The energy of every 400 ms gating block (a step apart) at or above the absolute
    // gate, in order: what an album's loudness is taken over, here or on other machines.
    std::vector<double> gatingBlocks;

    // The mean energy of the last `count` 100 ms steps.
    double energyOf (size_t seen, size_t count) const
    {
        double sum = 0.0;
        for (size_t k = seen - count; k < seen; ++k)
            sum += recent[k % recent.size()];
        return sum / static_cast<double> (count);
    }
    // Their loudness (the library's formula).
    double loudnessOf (size_t seen, size_t count) const
    {
        const double mean = energyOf (seen, count);
        return mean > 0.0 ? 10.0 * std::log10 (mean) - 0.691 : -HUGE_VAL;
    }

    void feed (const float* frames, size_t count)
    {
        while (count > 0)
        {
            const auto n = std::min (count, step - sinceReading);
            ebur128_add_frames_float (meter, frames, n);
            frames += n * static_cast<size_t> (channels);
            count -= n;
            sinceReading += n;
            framesSeen += n;
            if (sinceReading == step)
            {
                sinceReading = 0;
                // The energy of the last 100 ms alone, kept for 3 s: the momentary and
                // short-term loudness are the means of the last 4 and 30 of them, as the
                // library's own would be, without summing 3 s of samples ten times a second.
                double lastStep = -HUGE_VAL;
                ebur128_loudness_window (meter, 100, &lastStep);
                const double energy = std::isfinite (lastStep) ? std::pow (10.0, (lastStep + 0.691) / 10.0) : 0.0;
                recent[steps % recent.size()] = energy;
                ++steps;
                if (steps >= 4)
                {
                    const double block = energyOf (steps, 4);
                    if (block >= absoluteGateEnergy)
                        gatingBlocks.push_back (block);
                    maxMomentary = std::max (maxMomentary, block > 0.0 ? 10.0 * std::log10 (block) - 0.691 : -HUGE_VAL);
                }
                if (steps >= 30)
                    maxShortTerm = std::max (maxShortTerm, loudnessOf (steps, 30));
            }
        }
    }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate, const ChannelLayout& layout, bool truePeak) : state (std::make_unique<State>())
{
    state->channels = numChannels;
    state->rate = sampleRate;
    if (truePeak)
        state->truePeaks.assign (static_cast<size_t> (numChannels), TruePeak (sampleRate));
    state->meter = ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (std::lround (sampleRate)), EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (state->meter == nullptr)
        throw Failure ("cannot measure loudness at " + juce::String (sampleRate).toStdString() + " Hz");
    if (layout.size() == static_cast<size_t> (numChannels) && numChannels > 2)
        for (size_t ch = 0; ch < layout.size(); ++ch)
        {
            const double weight = loudnessWeight (layout[ch]);
            ebur128_set_channel (state->meter, static_cast<unsigned> (ch),
                                 weight == 0.0      ? EBUR128_UNUSED
                                     : weight > 1.0 ? EBUR128_LEFT_SURROUND
                                                    : EBUR128_LEFT);
        }
    state->step = static_cast<size_t> (std::max (1L, std::lround (sampleRate / 10.0)));
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state->meter);
}

namespace
{
// The largest magnitude and the sum of squares of n finite samples, in eight independent
// lanes (so the loop vectorises without reordering any one sum).
VECTOR_CLONES void levels (const float* x, int n, float& largest, double& sumOfSquares)
{
    float peak[8] = {}, squares[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
        {
            const float v = x[i + j];
            peak[j] = std::max (peak[j], std::fabs (v));
            squares[j] += v * v;
        }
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
    s.interleaved.resize (static_cast<size_t> (numSamples * s.channels));
    s.planar.resize (static_cast<size_t> (numSamples));

    for (int ch = 0; ch < s.channels; ++ch)
    {
        // Non-finite samples are counted and measured as silence.
        const float* x = block.getReadPointer (ch);
        if (const int bad = countNonFinite (x, numSamples); bad > 0)
        {
            s.nonFinite += bad;
            for (int i = 0; i < numSamples; ++i)
                s.planar[static_cast<size_t> (i)] = std::isfinite (x[i]) ? x[i] : 0.0f;
            x = s.planar.data();
        }
        float largest = 0.0f;
        levels (x, numSamples, largest, s.sumOfSquares);
        s.peak = std::max (s.peak, static_cast<double> (largest));
        for (int i = 0; i < numSamples; ++i)
            s.interleaved[static_cast<size_t> (i * s.channels + ch)] = x[i];
        if (! s.truePeaks.empty())
            s.truePeaks[static_cast<size_t> (ch)].add (x, numSamples);
    }
    s.samples += static_cast<long long> (numSamples) * s.channels;
    s.feed (s.interleaved.data(), static_cast<size_t> (numSamples));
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

    double lufs = -HUGE_VAL, range = 0.0;
    r.integratedLufs = oneBlock && sound && ebur128_loudness_global (s.meter, &lufs) == EBUR128_SUCCESS && std::isfinite (lufs) ? lufs : notMeasured;
    r.loudnessRangeLu =
        std::isfinite (r.integratedLufs) && ebur128_loudness_range (s.meter, &range) == EBUR128_SUCCESS && std::isfinite (range) ? range : notMeasured;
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

struct BackgroundMeter::Worker
{
    static constexpr int chunkFrames = 16384, mostWaiting = 8;

    Worker (int channels, double rate, const ChannelLayout& layout, bool truePeak) : meter (channels, rate, layout, truePeak), filling (channels, chunkFrames)
    {
        thread = std::thread ([this] { run(); });
    }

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
        changed.wait (lock, [this] { return waiting.size() < mostWaiting; });
        waiting.push_back ({ std::move (filling), filled });
        if (! spare.empty())
        {
            filling = std::move (spare.back());
            spare.pop_back();
        }
        else
        {
            filling = juce::AudioBuffer<float> (waiting.back().first.getNumChannels(), chunkFrames);
        }
        filled = 0;
        changed.notify_all();
    }

    LoudnessReport report()
    {
        if (filled > 0)
            hand();
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return waiting.empty() && ! busy; });
        return meter.report();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait (lock, [this] { return stopping || ! waiting.empty(); });
            if (waiting.empty())
                return;
            auto [chunk, frames] = std::move (waiting.front());
            waiting.pop_front();
            busy = true;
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
    return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
}
} // namespace plumpifier::cli
