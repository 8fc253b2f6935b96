#include "render/TruePeak.h"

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

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}

std::vector<double> fineInterpolator()
{
    std::vector<double> h (2 * fineCentre + 1);
    for (int n = 0; n <= 2 * fineCentre; ++n)
    {
        const double m = static_cast<double> (n - fineCentre) / fineFactor;
        const double sinc = n == fineCentre ? 1.0 : std::sin (pi * m) / (pi * m);
        const double r = static_cast<double> (n - fineCentre) / fineCentre;
        h[static_cast<size_t> (n)] = sinc * besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (kaiserBeta);
    }
    return h;
}
} // namespace

TruePeak::TruePeak (double sampleRate) : factor (sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1), fine (fineInterpolator())
{
    // How far under the signal's peak the fourfold reading can be, with room: the filter's
    // droop and the grid's offset, 2.7 dB at 0.45 of the rate and 4.8 dB at 0.48; the
    // samples alone read 3 dB under at a quarter of the rate.
    ratio = factor == 1 ? 0.5 : std::pow (10.0, -5.0 / 20.0);
    if (factor == 1)
        return;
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
// One phase's outputs over a block, each output's sum tap by tap in its own lane; each
// output's magnitude raises that sample's reading.
VECTOR_CLONES void phaseReadings (const float* phase, int delays, const float* line, int history, int n, float* sums, float* readings)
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
        readings[i] = std::max (readings[i], std::fabs (sums[i]));
}
} // namespace

// The interpolated value at `position` sixteenths of a sample; with `endsHere`, silence
// after the last sample.
double TruePeak::fineAt (long long position, bool endsHere) const
{
    // Sample k meets tap position - 16 k + 384, within [0, 768].
    const long long first = (position - fineCentre + fineFactor * 1025 - 1) / fineFactor - 1024; // ceil, for negatives too
    const long long last = (position + fineCentre + fineFactor * 1024) / fineFactor - 1024;      // floor
    double sum = 0.0;
    for (long long k = std::max (first, std::max (0LL, recentStart)); k <= last; ++k)
    {
        if (k >= total)
        {
            if (endsHere)
                break;
            continue;
        }
        sum += static_cast<double> (recent[static_cast<size_t> (k - recentStart)]) * fine[static_cast<size_t> (position - fineFactor * k + fineCentre)];
    }
    return sum;
}

// The interval whose fourfold readings made `sample` a candidate, refined, with a margin
// either side as wide as the fourfold grid can be off the peak.
void TruePeak::refine (long long sample, bool endsHere, double& into) const
{
    const int step = fineFactor / std::max (factor, 1), margin = step / 2 + 2;
    const long long from = fineFactor * (sample - delay) - margin, to = fineFactor * (sample - delay) + fineFactor - step + margin;
    for (long long position = from; position <= to; ++position)
        into = std::max (into, std::fabs (fineAt (position, endsHere)) * shortfall);
}

void TruePeak::add (const float* samples, int n)
{
    if (n <= 0)
        return;
    coarse.assign (static_cast<size_t> (n), 0.0f);
    if (factor == 1)
    {
        for (int i = 0; i < n; ++i)
            coarse[static_cast<size_t> (i)] = std::fabs (samples[i]);
    }
    else
    {
        // line[history + i] is sample i of this block; line[history - k] is sample -k, from the last.
        line.resize (static_cast<size_t> (history + n));
        std::memcpy (line.data() + history, samples, static_cast<size_t> (n) * sizeof (float));
        sums.resize (static_cast<size_t> (n));
        for (const auto& phase : phases)
            phaseReadings (phase.data(), history, line.data(), history, n, sums.data(), coarse.data());
        std::memmove (line.data(), line.data() + n, static_cast<size_t> (history) * sizeof (float));
    }
    coarseLargest = std::max (coarseLargest, static_cast<double> (*std::max_element (coarse.begin(), coarse.end())));

    const long long start = total;
    recent.insert (recent.end(), samples, samples + n);
    total += n;
    for (int i = 0; i < n; ++i)
        if (coarse[static_cast<size_t> (i)] >= ratio * std::max (largest, coarseLargest))
            pending.push_back ({ start + i, coarse[static_cast<size_t> (i)] });

    // Refined once the samples the interpolator reads after them are here; those that no
    // longer come near the peak are dropped unrefined.
    size_t kept = 0;
    for (const auto& candidate : pending)
    {
        if (candidate.sample - delay + fineReach + 2 >= total)
            pending[kept++] = candidate;
        else if (candidate.reading >= ratio * std::max (largest, coarseLargest))
            refine (candidate.sample, false, largest);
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
            refine (candidate.sample, true, result);
    // The last samples, which the fourfold filter has not reached yet.
    for (long long sample = std::max (0LL, total - delay - 1); sample < total; ++sample)
        refine (sample + delay, true, result);
    return result;
}
} // namespace plumpifier::cli
