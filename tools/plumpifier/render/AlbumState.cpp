/*
 * Stores the level chosen for an album as a small JSON file, reads it back, and builds the text
 * that ties such a file to one set of jobs and settings. The level and loudness figures travel as
 * strings, through exact on the way out and exactValue on the way in, so they come back bit for
 * bit. The fingerprint is stored and returned as it stands: readAlbumState does not compare it.
 */
#include "render/AlbumState.h"

#include "render/Settings.h"

#include "io/Failure.h"
#include "io/SafeFiles.h"

#include "src/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace plumpifier::cli
{
namespace
{
constexpr const char* formatName = "plumpifier album state";

// Doubles as text that reads back to the same bits.
juce::var exact (double value)
{
    char text[40];
    // 17 significant digits tell any two doubles apart: 0.1 is written as 0.10000000000000001.
    std::snprintf (text, sizeof (text), "%.17g", value);
    return juce::String (text);
}
// Undoes exact. strtod must use up the whole text, so "1.5x" throws, and so does a missing
// property, which reads as empty text. "nan" and "inf" do pass.
double exactValue (const juce::var& v, const std::string& name)
{
    const auto text = v.toString().toStdString();
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0')
        throw Failure (name + ": not an album state this tool wrote (a figure is not a number)");
    return value;
}

std::string optionalText (const std::optional<double>& v)
{
    return v ? exact (*v).toString().toStdString() : std::string ("-");
}
} // namespace

std::string albumFingerprint (const std::vector<RenderJob>& jobs, const RenderSettings& settings)
{
    PlumpifierAudioProcessor processor;
    auto parameters = settings.parameters;
    parameters.output.reset(); // the album chooses it
    applyParameterOptions (processor, parameters);

    juce::String text;
    text << toolVersion() << "\n" << describeSettings (processor) << "\n";
    // Unset options get marks of their own: bits 0, quality -1 (so a quality of 0 stays distinct),
    // the others "-".
    text << "target " << optionalText (settings.targetLufs) << ", ceiling " << optionalText (settings.ceilingDbtp) << ", match "
         << (settings.matchLoudness ? 1 : 0) << ", bits " << (settings.bits ? *settings.bits : 0) << ", dither " << static_cast<int> (settings.dither)
         << ", quality " << (settings.quality ? *settings.quality : -1) << ", codec " << settings.codec.value_or ("-") << ", rate "
         << optionalText (settings.outputRate) << ", oversample " << settings.oversample << ", block " << settings.blockSize << "\n";
    // The extension is lower-cased, so outputs named a.WAV and a.wav give the same line.
    for (const auto& job : jobs)
        text << job.input.getFileName() << " " << job.input.getSize() << " " << job.output.getFileExtension().toLowerCase() << "\n";
    return text.toStdString();
}

void writeAlbumState (const juce::File& file, const AlbumState& state, bool overwrite)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", formatName);
    root->setProperty ("version", 1);
    root->setProperty ("fingerprint", juce::String (state.fingerprint));
    root->setProperty ("output", exact (state.level.output));
    root->setProperty ("targetLufs", exact (state.level.targetLufs));
    // Left out when unset, which the reader tells by hasProperty.
    if (state.level.ceilingDbtp)
        root->setProperty ("ceilingDbtp", exact (*state.level.ceilingDbtp));
    // readAlbumState insists on this object, so only a level chosen for an album can be read back.
    if (const auto& album = state.level.album)
    {
        auto* figures = new juce::DynamicObject();
        figures->setProperty ("tracks", static_cast<juce::int64> (album->tracks));
        figures->setProperty ("loudnessBeforeLufs", exact (album->loudnessBeforeLufs));
        figures->setProperty ("loudnessAfterLufs", exact (album->loudnessAfterLufs));
        figures->setProperty ("truePeakAfterDbtp", exact (album->truePeakAfterDbtp));
        root->setProperty ("album", juce::var (figures));
    }
    const auto text = juce::JSON::toString (juce::var (root)) + "\n";
    // The size passed on must count UTF-8 bytes, not characters.
    const auto utf8 = text.toStdString();
    writeFileAtomically (file, utf8.data(), utf8.size(), overwrite);
}

AlbumState readAlbumState (const juce::File& file)
{
    const auto name = pathOf (file);
    requireRegularFile (file);
    if (file.getSize() > 65536)
        throw Failure (name + ": larger than any album state");
    const auto parsed = juce::JSON::parse (file.loadFileAsString());
    // Text that is not JSON parses to an empty var, whose properties are empty too, so it fails
    // here as well.
    if (parsed["format"].toString() != formatName || static_cast<int> (parsed["version"]) != 1 || ! parsed["album"].isObject())
        throw Failure (name + ": not an album state this tool wrote");
    AlbumState state;
    state.fingerprint = parsed["fingerprint"].toString().toStdString();
    // Writing widened this float to a double, so narrowing it again gives the same float.
    state.level.output = static_cast<float> (exactValue (parsed["output"], name));
    state.level.targetLufs = exactValue (parsed["targetLufs"], name);
    if (parsed.hasProperty ("ceilingDbtp"))
        state.level.ceilingDbtp = exactValue (parsed["ceilingDbtp"], name);
    AlbumFigures album;
    const auto& figures = parsed["album"];
    album.tracks = static_cast<size_t> (static_cast<juce::int64> (figures["tracks"]));
    album.loudnessBeforeLufs = exactValue (figures["loudnessBeforeLufs"], name);
    album.loudnessAfterLufs = exactValue (figures["loudnessAfterLufs"], name);
    album.truePeakAfterDbtp = exactValue (figures["truePeakAfterDbtp"], name);
    state.level.album = album;
    // The finite test is needed for NaN, which would slip past the comparison with 24.
    if (! std::isfinite (state.level.output) || std::abs (state.level.output) > 24.0f)
        throw Failure (name + ": not an album state this tool wrote (its level is out of range)");
    return state;
}
} // namespace plumpifier::cli
