#include "render/TruePeak.h"

#include "render/Bessel.h"
#include "render/VectorClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plumpifier::cli
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The 16-times interpolator: 16 phases of a sinc reaching 128 samples each side, under a
// Kaiser window (beta 9: flat within 0.001 dB to 0.48 of the rate, -6 dB at 0.5). The
// centre tap is the sample itself, so the 16 phases include the samples as they are.
constexpr int fineFactor = 16, fineReach = 128, fineCentre = fineFactor * fineReach;
constexpr double kaiserBeta = 9.0;
// What a filter of that length can still read under an ideal (unbounded) interpolation
// of the same samples: 0.011 dB on plucks synthesised up to the Nyquist frequency, less
// on anything else tried. Added, so that the figure is never under the signal's own
// band-limited peak, and over it by a few hundredths of a decibel at most.
const double shortfall = std::pow (10.0, 0.015 / 20.0);
// Samples kept for the interpolator to read: enough behind the oldest waiting candidate.
constexpr long long samplesKept = 4 * fineReach;

// Per phase (the position's sixteenth), the taps in the order of the samples they meet.
std::vector<std::vector<float>> fineInterpolator()
{
    std::vector<std::vector<float>> phases (fineFactor);
    for (int n = 2 * fineCentre; n >= 0; --n)
    {
        const double m = static_cast<double> (n - fineCentre) / fineFactor;
        const double sinc = n == fineCentre ? 1.0 : std::sin (pi * m) / (pi * m);
        const double r = static_cast<double> (n - fineCentre) / fineCentre;
        const double tap = sinc * besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (kaiserBeta);
        phases[static_cast<size_t> (n % fineFactor)].push_back (static_cast<float> (tap));
    }
    return phases;
}
} // namespace

// Twice from 96 kHz, and at 192 kHz and above too, where the standard reads the samples
// alone: the candidates are the coarse grid's crests, and two samples of opposite sign
// and equal size have one between them that the samples' magnitudes do not show.
TruePeak::TruePeak (double sampleRate) : factor (sampleRate < 96000.0 ? 4 : 2), finePhases (fineInterpolator())
{
    // How far under the signal's peak the coarse reading can be, with room: the filter's
    // droop and the grid's offset, 2.7 dB at 0.45 of the rate and 4.8 dB at 0.48.
    ratio = std::pow (10.0, -5.0 / 20.0);
    // Tap j of the sinc lands in phase j % factor, at a delay of j / factor samples.
    history = (taps + factor - 1) / factor;
    delay = (taps - 1) / 2 / factor;
    phases.assign (static_cast<size_t> (factor), std::vector<float> (static_cast<size_t> (history), 0.0f));
    for (int j = 0; j < taps; ++j)
    {
        const double m = j - (taps - 1) / 2.0;
        double c = 1.0;
        if (std::fabs (m) > 1.0e-10)
            c = std::sin (m * pi / factor) / (m * pi / factor);
        c *= 0.5 * (1.0 - std::cos (2.0 * pi * j / (taps - 1)));
        phases[static_cast<size_t> (j % factor)][static_cast<size_t> (j / factor)] = static_cast<float> (c);
    }
    line.assign (static_cast<size_t> (history), 0.0f);
}

namespace
{
// One phase's outputs over a block, each output's sum tap by tap in its own lane, left
// in `sums` as magnitudes; each sample's loudest output so far, and its phase, raised
// by them.
VECTOR_CLONES void phaseReadings (const float* phase, int delays, const float* line, int history, int n, float* sums, int index, float* loudest,
                                  int* loudestPhase)
{
    std::fill (sums, sums + n, 0.0f);
    for (int d = 0; d < delays; ++d)
    {
        const float c = phase[d];
        if (c == 0.0f)
            continue;
        const float* x = line + history - d; // sample i - d, for each i
        for (int i = 0; i < n; ++i)
            sums[i] += c * x[i];
    }
    for (int i = 0; i < n; ++i)
    {
        const float reading = std::fabs (sums[i]);
        const bool louder = index == 0 || reading > loudest[i];
        sums[i] = reading;
        loudest[i] = louder ? reading : loudest[i];
        loudestPhase[i] = louder ? index : loudestPhase[i];
    }
}

VECTOR_CLONES float largestOf (const float* x, int n)
{
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
        largest = std::max (largest, x[i]);
    return largest;
}
} // namespace

namespace
{
// One phase's sum over contiguous samples and coefficients, in eight lanes of partial
// sums added in a fixed order, so the compiler vectorises it and every build gives the
// same bits.
VECTOR_CLONES float dot (const float* x, const float* c, int n)
{
    float lanes[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += x[i + l] * c[i + l];
    for (; i < n; ++i)
        lanes[0] += x[i] * c[i];
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}
} // namespace

// The interpolated value at `position` sixteenths of a sample; with `endsHere`, silence
// after the last sample.
double TruePeak::fineAt (long long position, bool endsHere) const
{
    // Sample k meets tap position - 16 k + centre; the taps that meet samples are one
    // phase's, from sample `first` on, in the order of the samples.
    const long long shifted = position + fineCentre;
    const auto phase = static_cast<size_t> (((shifted % fineFactor) + fineFactor) % fineFactor);
    const long long newest = (shifted - static_cast<long long> (phase)) / fineFactor;
    const auto& phaseTaps = finePhases[phase];
    const long long first = newest - static_cast<long long> (phaseTaps.size()) + 1;
    const long long from = std::max (first, std::max (0LL, recentStart)), to = std::min (newest + 1, total);
    if (! endsHere && newest >= total)
        return 0.0; // not reached: refined only once the samples are here
    if (to <= from)
        return 0.0;
    return dot (recent.data() + (from - recentStart), phaseTaps.data() + (from - first), static_cast<int> (to - from));
}

// Around one fourfold output (`phase` of `sample`), as far either side as the fourfold
// grid can be off the peak, and a sixteenth more.
void TruePeak::refine (long long sample, int phase, bool endsHere, double& into) const
{
    const int step = fineFactor / factor, reach = step / 2 + 1;
    const long long centre = fineFactor * (sample - delay) + phase * step;
    for (long long position = centre - reach; position <= centre + reach; ++position)
        into = std::max (into, std::fabs (fineAt (position, endsHere)) * shortfall);
}

void TruePeak::add (const float* samples, int n)
{
    if (n <= 0)
        return;
    const auto count = static_cast<size_t> (n);
    // The first phase's readings in the first row, the last's in the second.
    readings.resize (2 * count);
    loudest.resize (count);
    loudestPhase.resize (count);
    // line[history + i] is sample i of this block; line[history - k] is sample -k, from the last.
    line.resize (static_cast<size_t> (history) + count);
    std::memcpy (line.data() + history, samples, count * sizeof (float));
    for (size_t p = 0; p < phases.size(); ++p)
        phaseReadings (phases[p].data(), history, line.data(), history, n, readings.data() + (p == 0 ? 0 : count), static_cast<int> (p), loudest.data(),
                       loudestPhase.data());
    std::memmove (line.data(), line.data() + n, static_cast<size_t> (history) * sizeof (float));
    coarseLargest = std::max (coarseLargest, static_cast<double> (largestOf (loudest.data(), n)));

    const long long start = total;
    recent.insert (recent.end(), samples, samples + n);
    total += n;
    const double bar = ratio * std::max (largest, coarseLargest);
    // Only the fourfold grid's crests: a crest of the signal is nearer the grid's crest
    // beside it than any other output, so an output with a louder neighbour (the last
    // of the sample before, the first of the sample after) is no candidate. Nor is one
    // inside a plateau of equal readings (a square wave's, a clipped master's): the
    // signal's overshoot there is at the plateau's ends.
    const auto at = [&] (int phase, size_t i) { return readings[(phase == 0 ? 0 : count) + i]; };
    for (size_t i = 0; i < count; ++i)
    {
        const int phase = loudestPhase[i];
        const float reading = loudest[i];
        if (reading < bar)
            continue;
        const float before = phase > 0 ? 0.0f : i > 0 ? at (factor - 1, i - 1) : lastReading;
        const float after = phase < factor - 1 || i + 1 == count ? 0.0f : at (0, i + 1);
        if (before <= reading && after <= reading && (before < reading || after < reading))
            pending.push_back ({ start + static_cast<long long> (i), phase, reading });
    }
    lastReading = at (factor - 1, count - 1);

    // Refined once the samples the interpolator reads after them are here; those that no
    // longer come near the peak are dropped unrefined.
    size_t kept = 0;
    for (const auto& candidate : pending)
    {
        if (candidate.sample - delay + fineReach + 2 >= total)
            pending[kept++] = candidate;
        else if (candidate.reading >= ratio * std::max (largest, coarseLargest))
            refine (candidate.sample, candidate.phase, false, largest);
    }
    pending.resize (kept);

    if (total - recentStart > 2 * samplesKept)
    {
        const auto drop = total - samplesKept - recentStart;
        recent.erase (recent.begin(), recent.begin() + static_cast<std::ptrdiff_t> (drop));
        recentStart += drop;
    }
}

double TruePeak::peak() const
{
    double result = largest;
    for (const auto& candidate : pending)
        if (candidate.reading >= ratio * std::max (largest, coarseLargest))
            refine (candidate.sample, candidate.phase, true, result);
    // The last samples, which the fourfold filter has not reached yet.
    for (long long sample = std::max (0LL, total - delay - 1); sample < total; ++sample)
        for (int phase = 0; phase < factor; ++phase)
            refine (sample + delay, phase, true, result);
    return result;
}
} // namespace plumpifier::cli
