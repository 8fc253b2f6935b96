// Feeds arbitrary bytes, as a file, to the command-line tool's audio input. The input
// either refuses the file (a Failure naming the reason, nothing else) or reads it, and
// what it reads never goes beyond what the file holds: integer samples within full
// scale, no more frames of samples stored as they are than its bytes can carry, fewer frames than a header
// promised when it says the file is cut, and at the end exactly the frames it expected.

#include "io/AudioInput.h"
#include "io/ContainerLimits.h"
#include "io/Tags.h"
#include "io/Failure.h"

#include "FuzzRuntime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
void fail (const char* what, long long a, long long b)
{
    std::fprintf (stderr, "property broken: %s (%lld, %lld)\n", what, a, b);
    __builtin_trap();
}

// Compressed input can decode to far more audio than it has bytes; reading stops here.
constexpr juce::int64 mostFramesRead = 1 << 20;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plumpifier::fuzz::startJuceForGood();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // One file per process, rewritten for every input (the input opens files by name),
    // and removed when the run ends.
    struct ScratchFile
    {
        juce::File file = juce::File (std::getenv ("TMPDIR") != nullptr ? std::getenv ("TMPDIR") : "/tmp")
                              .getChildFile ("plumpifier-audio-fuzz-" + juce::String (static_cast<int> (getpid())) + ".bin");
        ~ScratchFile() { file.deleteFile(); }
    };
    static const ScratchFile scratch;
    const auto& file = scratch.file;
    if (! file.replaceWithData (data, size))
        return 0;

    try
    {
        plumpifier::cli::AudioInput in (file, "fuzz input");
        if (in.channels < 1)
            fail ("opened with no channels", in.channels, 0);
        // The tags and pictures of a file that opened, as a render reads them: unless the
        // checks in front of the tag library keep them from it.
        const auto tags =
            plumpifier::cli::limits::tagsUnsafeToRead (file, in.formatName) ? plumpifier::cli::TagSet {} : plumpifier::cli::readTags (file, in.formatName);
        for (const auto& picture : tags.pictures)
            if (picture.data.size() > size)
                fail ("a picture larger than the file", static_cast<long long> (picture.data.size()), static_cast<long long> (size));
        for (const auto& chunk : in.metadata().chunks)
            if (chunk.data.size() > size)
                fail ("a chunk larger than the file", static_cast<long long> (chunk.data.size()), static_cast<long long> (size));

        juce::AudioBuffer<float> buffer (in.channels, 4096);
        for (int n; (n = in.read (buffer, 4096)) > 0;)
        {
            if (n > 4096)
                fail ("read more frames than asked for", n, 4096);
            if (! in.floatingPoint && ! in.lossy)
                for (int ch = 0; ch < in.channels; ++ch)
                    for (int i = 0; i < n; ++i)
                        if (! (std::abs (buffer.getSample (ch, i)) <= 1.0f))
                            fail ("integer sample beyond full scale", ch, i);
            // Samples as they are (CAF may hold a compressed codec, so it is left out).
            if (in.formatName == "WAV" || in.formatName == "RF64" || in.formatName == "W64" || in.formatName == "AIFF")
            {
                const auto bytes = in.framesRead() * in.channels * ((in.bits + 7) / 8);
                if (bytes > static_cast<juce::int64> (size))
                    fail ("more PCM frames than the file's bytes hold", bytes, static_cast<long long> (size));
            }
            if (in.framesRead() >= mostFramesRead)
                return 0;
        }
        if (in.framesRead() != in.expectedFrames())
            fail ("the end came at another frame than expected", in.framesRead(), in.expectedFrames());
        if (in.promisedFrames() && ! (*in.promisedFrames() > in.framesRead()))
            fail ("a cut file read as far as its header promised", *in.promisedFrames(), in.framesRead());
    }
    catch (const plumpifier::cli::Failure&)
    {
        // Refused with a reason: what the tool does with a file it cannot read.
    }
    return 0;
}
