/*
 * Computes the expected output of the enhancer for the comparison tests. Enhancer::prepare sets
 * the ramp lengths and puts the three ramps at their settings; process then gives them new targets
 * once a block and takes one value from each for every sample frame. The ramps are the only state
 * carried from block to block, so the reference must receive the same sequence of blocks and
 * settings as the processor it is compared with.
 */
#pragma once

// An independent statement of the enhancer, written from the published behaviour
// and sharing no code with the product: a linear ramp, the curve, the mix, the
// gains and the clip, literally sample by sample. Tests compare the product with
// it bit for bit, so it must run under flush-to-zero as the product does.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace test::reference
{
// A value that moves to its target in equal steps. While remaining is above 0 a ramp is running;
// at rest current equals target. A length of 0, as before the first reset, turns every move into a
// jump.
struct LinearRamp
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int remaining = 0, length = 0;

    explicit LinearRamp (float initial) : current (initial), target (initial) {}

    void reset (double sampleRate)
    {
        // 20 ms in whole samples, rounded down: 48000 Hz gives 960, 22050 Hz gives 441, and 49 Hz
        // gives 0.98 and so 0.
        length = static_cast<int> (std::floor (0.02 * sampleRate));
        current = target;
        remaining = 0;
    }

    void jumpTo (float v)
    {
        current = target = v;
        remaining = 0;
    }

    static bool approximatelyEqual (float a, float b)
    {
        // With an infinity in play the relative test below would compare against an infinite
        // tolerance and accept unequal values.
        if (std::isinf (a) || std::isinf (b) || std::isnan (a) || std::isnan (b))
            return a == b;
        const float d = std::fabs (a - b);
        return d <= 1.17549435e-38f || d <= 1.1920929e-07f * std::max (std::fabs (a), std::fabs (b));
    }

    void moveTo (float v)
    {
        // Targets arrive again with every block. Returning here lets a running ramp go on instead
        // of starting afresh each time.
        if (approximatelyEqual (v, target))
            return;
        if (length <= 0)
        {
            jumpTo (v);
            return;
        }
        target = v;
        remaining = length;
        // Steps from where the value stands now, so a change in mid-ramp takes a full length
        // again. From 1.0 to 1.9952624 in 960 steps, the step is about 0.0010367.
        step = (v - current) / static_cast<float> (length);
    }

    float next()
    {
        if (remaining <= 0)
            return target;
        --remaining;
        // The last step assigns the target itself, so rounding gathered over the additions does
        // not remain.
        current = remaining > 0 ? current + step : target;
        return current;
    }
};

inline float dbToGain (float db)
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

struct Settings
{
    float input = 0.0f, effect = 50.0f, curve = 0.0f, output = 0.0f;
    bool clip = false;
};

class Enhancer
{
public:
    void prepare (double sampleRate, const Settings& s)
    {
        gIn.reset (sampleRate);
        gOut.reset (sampleRate);
        mix.reset (sampleRate);
        gIn.jumpTo (dbToGain (s.input));
        gOut.jumpTo (dbToGain (s.output));
        mix.jumpTo (0.01f * s.effect);
    }

    // channels[c][i], processed in place.
    void process (std::vector<std::vector<float>>& channels, int numSamples, const Settings& s)
    {
        // At curve 50 the factors are 2, -1 and 0, and the shape reduces to mag squared: 0.5
        // becomes 0.25. At curve 0 they are 1.5, 0 and -0.5: for 0.5, u is 0.75 and v is 0.9375,
        // which gives 0.28125.
        const float k1 = ((50.0f + s.curve) / 100.0f) + 1.0f;
        const float k2 = s.curve / (-50.0f);
        const float k3 = (s.curve + (-50.0f)) / 100.0f;

        gIn.moveTo (dbToGain (s.input));
        gOut.moveTo (dbToGain (s.output));
        mix.moveTo (0.01f * s.effect);

        for (int i = 0; i < numSamples; ++i)
        {
            // Taken once per frame, outside the channel loop, so all channels share the same gains
            // and the ramps advance even when there are no channels.
            const float a = gIn.next(), b = gOut.next(), m = mix.next();
            for (auto& channel : channels)
            {
                const float x = channel[static_cast<size_t> (i)] * a;
                float y = x;
                const float mag = std::fabs (x);
                // Samples beyond full scale stay unshaped. The curve gives exactly 1 at a
                // magnitude of 1 apart from rounding, so the two parts join.
                if (! (mag > 1.0f))
                {
                    const float u = (2.0f - mag) * mag;
                    const float v = (2.0f - u) * u;
                    y = (mag * k1 + u * k2) + v * k3;
                    if (x < 0.0f)
                        y = -y;
                }
                // For an infinite sample y equals x, and infinity minus infinity makes the result
                // NaN at any mix. The order of operations decides the last bit, so rearranging it
                // breaks the exact comparisons.
                float o = ((y - x) * m + x) * b;
                // Both comparisons are false for NaN, so NaN passes through the clip.
                if (s.clip)
                    o = o < -1.0f ? -1.0f : (o > 1.0f ? 1.0f : o);
                channel[static_cast<size_t> (i)] = o;
            }
        }
    }

    LinearRamp gIn { 1.0f }, gOut { 1.0f }, mix { 0.5f };
};
} // namespace test::reference
