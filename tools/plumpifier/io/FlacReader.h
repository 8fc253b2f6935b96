#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace plumpifier::cli
{
// FLAC through the reference decoder directly. libsndfile's own FLAC reader stops for
// good at the first decoder error and says the same for a file cut short and for damage
// in the middle, and checks no MD5; this one renders a cut file as far as it goes,
// refuses damage anywhere with audio after it, and checks the stream's checksum.
class FlacReader
{
public:
    // Takes the stream; fails naming the file.
    FlacReader (std::FILE* stream, const std::string& name);
    ~FlacReader();

    int channels() const;
    int bits() const;
    double sampleRate() const;
    juce::int64 headerFrames() const; // 0: not given

    // Up to n frames into the channels' first n samples, as floats the way the
    // framework's readers make them; 0 at the end. `position` is the frames read so far.
    // At the end, `frames` and `promised` are set from what the stream held.
    int read (float* const* channels, int n, juce::int64 position, juce::int64& frames, std::optional<juce::int64>& promised);

private:
    struct State;
    std::unique_ptr<State> state;
    std::string name;
};
} // namespace plumpifier::cli
