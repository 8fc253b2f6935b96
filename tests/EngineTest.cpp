#include "TestHelpers.h"
#include "src/engine/Effect.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace test;
namespace engine = plumpifier::engine;

// The engine stands on its own, but what it does is what the plug-ins' framework does:
// the framework is the reference here.

TEST (Engine, TheProcessorsParametersAreTheTables)
{
    PlumpifierAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), engine::numParameters);
    for (int i = 0; i < engine::numParameters; ++i)
    {
        const auto& row = engine::parameters[static_cast<size_t> (i)];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.unit);
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_EQ (param->isBoolean(), row.kind == engine::ParameterKind::toggle);
        EXPECT_EQ (engine::parameterIndex (row.id), i);
    }
    EXPECT_EQ (engine::parameterIndex ("Input"), -1);
}

TEST (Engine, SetParameterSnapsAsTheFrameworkDoes)
{
    // Random values over and past each range, the grid's points, and the points halfway
    // between them (where rounding decides), each set through the framework's parameter
    // as a host sets it and through the engine.
    PlumpifierAudioProcessor p;
    engine::Effect effect;
    juce::Random random (4099);
    for (int i = 0; i < engine::numParameters; ++i)
    {
        const auto& row = engine::parameters[static_cast<size_t> (i)];
        std::vector<float> values { row.minimum, row.maximum, -0.0f, 0.0f, std::nextafter (row.minimum, -1.0e9f), std::nextafter (row.maximum, 1.0e9f) };
        const int steps = static_cast<int> ((row.maximum - row.minimum) / row.step + 0.5f);
        for (int k = 0; k <= steps; ++k)
        {
            const float point = row.minimum + row.step * static_cast<float> (k);
            const float half = point + 0.5f * row.step;
            for (const float v : { point, static_cast<float> (k * static_cast<double> (row.step) + row.minimum), half, std::nextafter (half, -1.0e9f),
                                   std::nextafter (half, 1.0e9f) })
                values.push_back (v);
        }
        for (int n = 0; n < 20000; ++n)
            values.push_back (row.minimum - 2.0f + random.nextFloat() * (row.maximum - row.minimum + 4.0f));

        for (const float v : values)
        {
            setPlain (p, row.id, v);
            const float kept = effect.setParameter (i, v);
            ASSERT_TRUE (sameBits (kept, plain (p, row.id))) << row.id << " set to " << v << ": " << kept << ", the framework keeps " << plain (p, row.id);
            ASSERT_TRUE (sameBits (effect.getParameter (i), kept));
        }
    }
}

TEST (Engine, GainsAreTheFrameworksConversion)
{
    // Every level a gain parameter can hold (the grid gains' table) and levels off it (computed).
    engine::Effect effect;
    const auto& row = engine::parameters[engine::inputIndex];
    juce::Random random (77);
    std::vector<float> levels;
    for (int k = 0; k <= 480; ++k)
        levels.push_back (row.minimum + row.step * static_cast<float> (k));
    for (int n = 0; n < 2000; ++n)
        levels.push_back (random.nextFloat() * 300.0f - 150.0f);
    for (const float level : levels)
    {
        ASSERT_TRUE (sameBits (engine::decibelsToGain (level), juce::Decibels::decibelsToGain (level))) << level;
        effect.setStoredValue (engine::inputIndex, level);
        effect.reset();
        ASSERT_TRUE (sameBits (effect.getInputGainRamp().getTargetValue(), juce::Decibels::decibelsToGain (level))) << level << " dB";
    }
}

TEST (Engine, InPlaceAndApartGiveTheSameBitsAsTheProcessor)
{
    // One effect in place, one reading one buffer and writing another, and the plug-in's
    // processor, through the same changes of settings mid-stream.
    constexpr int channels = 2, length = 4096;
    PlumpifierAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    engine::Effect inPlace, apart;
    inPlace.prepare (44100.0, channels, 512);
    apart.prepare (44100.0, channels, 512);

    juce::Random random (31);
    juce::AudioBuffer<float> hosted (channels, length);
    std::array<std::vector<float>, channels> a, in, out;
    for (int ch = 0; ch < channels; ++ch)
    {
        a[static_cast<size_t> (ch)].resize (length);
        in[static_cast<size_t> (ch)].resize (length);
        out[static_cast<size_t> (ch)].assign (length, 0.0f);
        for (int i = 0; i < length; ++i)
        {
            const float x = random.nextFloat() * 2.6f - 1.3f;
            hosted.setSample (ch, i, x);
            a[static_cast<size_t> (ch)][static_cast<size_t> (i)] = in[static_cast<size_t> (ch)][static_cast<size_t> (i)] = x;
        }
    }

    for (int start = 0; start < length;)
    {
        const int n = std::min (length - start, 1 + random.nextInt (600));
        if (random.nextInt (3) == 0)
        {
            const int index = random.nextInt (engine::numParameters);
            const auto& row = engine::parameters[static_cast<size_t> (index)];
            const float v = row.minimum + random.nextFloat() * (row.maximum - row.minimum);
            setPlain (processor, row.id, v);
            inPlace.setParameter (index, v);
            apart.setParameter (index, v);
        }
        float* hostedBlock[channels] = { hosted.getWritePointer (0) + start, hosted.getWritePointer (1) + start };
        float* aBlock[channels] = { a[0].data() + start, a[1].data() + start };
        const float* inBlock[channels] = { in[0].data() + start, in[1].data() + start };
        float* outBlock[channels] = { out[0].data() + start, out[1].data() + start };
        processor.processChannels (hostedBlock, hostedBlock, channels, n);
        inPlace.process (aBlock, channels, n);
        apart.process (inBlock, outBlock, channels, n);
        start += n;
    }

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const auto at = static_cast<size_t> (i);
            ASSERT_TRUE (sameBits (a[static_cast<size_t> (ch)][at], hosted.getSample (ch, i))) << "channel " << ch << " sample " << i;
            ASSERT_TRUE (sameBits (out[static_cast<size_t> (ch)][at], hosted.getSample (ch, i))) << "channel " << ch << " sample " << i;
        }
}
