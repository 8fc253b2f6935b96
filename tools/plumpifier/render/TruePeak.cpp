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
}

TruePeak::TruePeak (double sampleRate) : factor (sampleRate < 96000.0 ? 4 : sampleRate < 192000.0 ? 2 : 1)
{
    if (factor == 1)
        return;
    // Tap j of the sinc lands in phase j % factor, at a delay of j / factor samples.
    history = (taps + factor - 1) / factor;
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
// The largest magnitude of one phase's outputs over a block: each output's sum runs tap by
// tap in its own lane.
VECTOR_CLONES float phasePeak (const float* phase, int delays, const float* line, int history, int n, float* sums)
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
    float largest = 0.0f;
    for (int i = 0; i < n; ++i)
        largest = std::max (largest, std::fabs (sums[i]));
    return largest;
}
} // namespace

void TruePeak::add (const float* samples, int n)
{
    if (n <= 0)
        return;
    if (factor == 1)
    {
        for (int i = 0; i < n; ++i)
            largest = std::max (largest, static_cast<double> (std::fabs (samples[i])));
        return;
    }
    // line[history + i] is sample i of this block; line[history - k] is sample -k, from the last.
    line.resize (static_cast<size_t> (history + n));
    std::memcpy (line.data() + history, samples, static_cast<size_t> (n) * sizeof (float));
    sums.resize (static_cast<size_t> (n));
    float blockLargest = 0.0f;
    for (const auto& phase : phases)
        blockLargest = std::max (blockLargest, phasePeak (phase.data(), history, line.data(), history, n, sums.data()));
    largest = std::max (largest, static_cast<double> (blockLargest));
    std::memmove (line.data(), line.data() + n, static_cast<size_t> (history) * sizeof (float));
}
} // namespace plumpifier::cli
