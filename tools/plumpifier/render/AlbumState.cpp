/*
 * Keeps an album's level search in JSON between runs: one state file for the album, and one
 * measurement file for each shard and round. A state holds either the chosen level or the figures
 * found so far with the round to measure next, and a measurement holds the tracks' figures for
 * such a round. Both readers go through one parser that checks size, nesting and format before a
 * field is used, and they throw a Failure naming the file. Levels travel as grid steps or as text
 * that restores the same bits, so a search resumed elsewhere takes the same path.
 */
#include "render/AlbumState.h"

#include "render/JsonLimits.h"
#include "render/Settings.h"

#include "io/Failure.h"
#include "io/SafeFiles.h"

#include "src/JuceCompat.h"
#include "src/PluginProcessor.h"
#include "src/engine/Parameters.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace plumpifier::cli
{
namespace
{
// Written as "format" and compared in parseFile, so a measurement passed as a state is refused.
// Changing either text makes the files already written unreadable.
constexpr const char* formatName = "plumpifier album state";
constexpr const char* measurementFormatName = "plumpifier album measurement";

// Doubles as text that reads back to the same bits.
juce::var exact (double value)
{
    // Seventeen significant digits restore any double: 0.1 becomes "0.10000000000000001". The
    // longest result, such as "-1.2345678901234567e-308", is 24 characters, so 40 bytes hold it.
    // It stays a JSON string, which also lets an infinite peak through as "-inf"; JSON has no
    // number for that.
    char text[40];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return juce::String (text);
}
double exactValue (const juce::var& v, const std::string& name)
{
    const auto text = v.toString().toStdString();
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // The whole text has to be used up: "1.5x" stops at the x and fails. The empty text of a
    // missing field needs its own test, because strtod then stops at the terminator as it does
    // after a good number. "inf" and "nan" pass here, so a caller that needs a finite value checks
    // for it.
    if (text.empty() || end == nullptr || *end != '\0')
        throw Failure (name + ": not an album state this tool wrote (a figure is not a number)");
    return value;
}

std::string optionalText (const std::optional<double>& v)
{
    return v ? exact (*v).toString().toStdString() : std::string ("-");
}
} // namespace

namespace
{
// An album's level is an output level: a state holding one past the output's range was
// not written by this tool.
constexpr auto& outputParameter = plumpifier::engine::parameters[plumpifier::engine::outputIndex];
// Lets the range checks below compare one absolute value with the maximum instead of testing both
// ends.
static_assert (outputParameter.minimum == -outputParameter.maximum, "the output's range is symmetric about 0 dB");
constexpr float mostAlbumLevel = outputParameter.maximum;
} // namespace

std::string albumFingerprint (const std::vector<RenderJob>& jobs, const RenderSettings& settings)
{
    PlumpifierAudioProcessor processor;
    auto parameters = settings.parameters;
    // Done on a copy before the processor gets the parameters, so two runs that differ only in
    // their output level get the same fingerprint.
    parameters.values[engine::outputIndex].reset(); // the album chooses it
    applyParameterOptions (processor, parameters);

    juce::String text;
    text << toolVersion() << "\n" << describeSettings (processor) << "\n";
    // An option left unset gets a mark of its own, "-" or -1, so that it differs from one set to
    // zero. The text is compared whole and not read back: any change to its wording or order makes
    // existing states mismatch.
    text << "target " << optionalText (settings.targetLufs) << ", ceiling " << optionalText (settings.ceilingDbtp) << ", match "
         << (settings.matchLoudness ? 1 : 0) << ", bits " << (settings.bits ? *settings.bits : 0) << ", dither " << static_cast<int> (settings.dither)
         << ", quality " << (settings.quality ? *settings.quality : -1) << ", codec " << settings.codec.value_or ("-") << ", rate "
         << optionalText (settings.outputRate) << ", oversample " << settings.oversample << ", block " << settings.blockSize << "\n";
    // One line a track, in job order, so adding, removing or swapping tracks changes the
    // fingerprint. The hashes in a state are matched by position and rely on that order.
    for (const auto& job : jobs)
        text << job.input.getFileName() << " " << job.output.getFileExtension().toLowerCase() << "\n";
    return text.toStdString();
}

std::string albumStateMismatch (const AlbumState& state, const std::string& fingerprint, const std::vector<std::pair<size_t, std::string>>& tracks,
                                const std::vector<RenderJob>& allJobs)
{
    // Tested first, because readAlbumState stops early on such a state and leaves its inputs and
    // level unset.
    if (state.earlierFormat)
        return "this album state was written by an earlier version of this tool, which knew the tracks by their names and sizes only";
    if (state.fingerprint != fingerprint)
        return "this album state was measured with other inputs or settings";
    if (! state.inputs.empty())
        for (const auto& [i, hash] : tracks)
        {
            // Guards both lookups below. A shard may pass only its own tracks: a pair with
            // position 5 is compared with inputs[5], and the other tracks are left to whoever
            // reads them.
            if (i >= state.inputs.size() || i >= allJobs.size())
                return "this album state was measured with other inputs";
            if (state.inputs[i] != hash)
                return pathOf (allJobs[i].input) + " is not the file this album state measured (its content has changed)";
        }
    return {};
}

namespace
{
juce::var exactOrNull (double value)
{
    // NaN is written as null, which the parser gives back as a void value and exactOrNaN turns
    // into NaN again. An infinite loudness is still written as text.
    return std::isnan (value) ? juce::var() : exact (value);
}
double exactOrNaN (const juce::var& v, const std::string& name)
{
    return v.isVoid() ? std::numeric_limits<double>::quiet_NaN() : exactValue (v, name);
}

juce::var roundToJson (const AlbumRound& round)
{
    // The var made from this pointer takes ownership by counting references, so nothing here
    // deletes it. The other objects built in this file work the same way.
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", round.input);
    juce::Array<juce::var> steps;
    for (const int k : round.steps)
        steps.add (k);
    o->setProperty ("steps", steps);
    return juce::var (o);
}
AlbumRound roundFromJson (const juce::var& v, const std::string& name)
{
    if (! v.isObject() || ! v["steps"].isArray())
        throw Failure (name + ": not written by this tool (no round)");
    AlbumRound round;
    round.input = static_cast<bool> (v["input"]);
    for (const auto& k : *v["steps"].getArray())
    {
        // Steps are whole positions on the output parameter's grid, and albumLevelAt multiplies
        // one by the grid's interval to get decibels. A text "3" or a figure 1.5 would convert to
        // an int without complaint, so the stored type is tested as well as the range.
        const auto step = static_cast<int> (k);
        if (! k.isInt() || std::abs (albumLevelAt (step)) > mostAlbumLevel)
            throw Failure (name + ": not written by this tool (a level of its round is out of range)");
        round.steps.push_back (step);
    }
    return round;
}

// Gating blocks as little-endian doubles in base64: exact, and a tenth of their text.
juce::String blocksText (const std::vector<double>& blocks)
{
    juce::MemoryOutputStream bytes;
    for (const double z : blocks)
        bytes.writeDouble (z); // little-endian on every platform
    return juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}
std::vector<double> blocksFrom (const juce::var& v, const std::string& name)
{
    juce::MemoryOutputStream bytes;
    // Each block takes eight bytes, so 12 decoded bytes, one and a half blocks, are refused rather
    // than cut short.
    if (! juce::Base64::convertFromBase64 (bytes, v.toString()) || bytes.getDataSize() % sizeof (double) != 0)
        throw Failure (name + ": not written by this tool (its gating blocks are damaged)");
    // Reads straight from `bytes` without copying (the false), so `bytes` has to outlive the
    // stream.
    juce::MemoryInputStream in (bytes.getData(), bytes.getDataSize(), false);
    std::vector<double> blocks (bytes.getDataSize() / sizeof (double));
    for (auto& z : blocks)
    {
        z = in.readDouble();
        // These values go on to gatedLoudness with the blocks of the album's other tracks, where a
        // single NaN or negative one could spoil the figure for the whole album.
        if (! std::isfinite (z) || z < 0.0)
            throw Failure (name + ": not written by this tool (its gating blocks are damaged)");
    }
    return blocks;
}

juce::var figuresToJson (const TrackFigures& figures)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("samplePeakDb", exact (figures.samplePeakDb));
    o->setProperty ("truePeakDb", exact (figures.truePeakDb));
    o->setProperty ("gatingBlocks", blocksText (figures.gatingBlocks));
    return juce::var (o);
}
TrackFigures figuresFrom (const juce::var& v, const std::string& name)
{
    if (! v.isObject())
        throw Failure (name + ": not written by this tool (a track's figures are missing)");
    // Filled by position, with the blocks first, then the sample peak, then the true peak. The two
    // peaks are both doubles, so swapping them would still compile.
    return { blocksFrom (v["gatingBlocks"], name), exactValue (v["samplePeakDb"], name), exactValue (v["truePeakDb"], name) };
}

// Version 1 knew the tracks by name and size; 2 by their content.
constexpr int currentVersion = 2;

juce::var parseFile (const juce::File& file, juce::int64 largest, const char* format, const std::string& what)
{
    const auto name = pathOf (file);
    requireRegularFile (file);
    // Checked before loading, so an oversized file is never read into memory. The callers' limits,
    // 1 MB and 64 MB, also keep the length within the int that fromUTF8 takes.
    if (file.getSize() > largest)
        throw Failure (name + ": larger than any " + what);
    juce::String text;
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        const auto* data = static_cast<const char*> (bytes.getData());
        // The mark is three bytes long, so the size is tested before they are looked at. It is
        // skipped for both the limits check and the parse.
        const size_t mark = bytes.getSize() >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0; // an editor's
        // Has to come before the parse, which recurses once for each nesting level.
        checkJsonLimits (data + mark, bytes.getSize() - mark, name, what);
        text = juce::String::fromUTF8 (data + mark, static_cast<int> (bytes.getSize() - mark));
    }
    const auto parsed = juce::JSON::parse (text);
    const auto version = static_cast<int> (parsed["version"]);
    // Text that is not JSON parses to a void value, whose format is empty and whose version is 0,
    // so it is refused here too. Version 1 passes, so the readers can mark it as an earlier
    // format; a version above the current one is refused.
    if (parsed["format"].toString() != format || version < 1 || version > currentVersion)
        throw Failure (name + ": not " + what + " this tool wrote");
    return parsed;
}

juce::var hashesToJson (const std::vector<std::string>& hashes)
{
    juce::Array<juce::var> list;
    for (const auto& hash : hashes)
        list.add (juce::String (hash));
    return list;
}
std::vector<std::string> hashesFrom (const juce::var& v, size_t count, const std::string& name)
{
    std::vector<std::string> hashes;
    if (const auto* list = v.getArray())
        for (const auto& hash : *list)
            hashes.push_back (hash.toString().toStdString());
    if (hashes.size() != count)
        throw Failure (name + ": not written by this tool (its tracks' contents are missing)");
    return hashes;
}

void writeJson (const juce::File& file, juce::DynamicObject* root, bool overwrite)
{
    // Wrapping `root` in a var takes it over: once this returns, the caller's pointer must not be
    // used.
    const auto text = plumpifier::compat::jsonText (juce::var (root), false) + "\n";
    const auto utf8 = text.toStdString();
    writeFileAtomically (file, utf8.data(), utf8.size(), overwrite);
}
} // namespace

void writeAlbumState (const juce::File& file, const AlbumState& state, bool overwrite)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", formatName);
    root->setProperty ("version", currentVersion);
    root->setProperty ("fingerprint", juce::String (state.fingerprint));
    root->setProperty ("inputs", hashesToJson (state.inputs));
    // One of two shapes is written, and readAlbumState tells them apart by "search" and "album".
    // It accepts a level only together with its album figures, so a chosen level has to carry them
    // to be read back.
    if (state.level)
    {
        root->setProperty ("output", exact (state.level->output));
        root->setProperty ("targetLufs", exact (state.level->targetLufs));
        if (state.level->ceilingDbtp)
            root->setProperty ("ceilingDbtp", exact (*state.level->ceilingDbtp));
        if (const auto& album = state.level->album)
        {
            auto* figures = new juce::DynamicObject();
            figures->setProperty ("tracks", static_cast<juce::int64> (album->tracks));
            figures->setProperty ("loudnessBeforeLufs", exact (album->loudnessBeforeLufs));
            figures->setProperty ("loudnessAfterLufs", exact (album->loudnessAfterLufs));
            figures->setProperty ("truePeakAfterDbtp", exact (album->truePeakAfterDbtp));
            root->setProperty ("album", juce::var (figures));
        }
    }
    else
    {
        // Still searching: what the rounds measured, and what the next one measures.
        auto* search = new juce::DynamicObject();
        // A missing property and a null mean different things. Missing says the inputs are not
        // measured yet, so the next round asks for them; null says they were measured and the
        // loudness is NaN.
        if (state.search.inputLoudness)
            search->setProperty ("inputLoudnessLufs", exactOrNull (*state.search.inputLoudness));
        juce::Array<juce::var> measured;
        // Each combine step runs the search again from its start on these figures, until it asks
        // for a step not listed. With nothing measured it asks for step 0 and the inputs; with
        // step 0 present it gets past that and asks for another. A rounded figure could send it to
        // a different step.
        for (const auto& [k, report] : state.search.measured)
        {
            auto* m = new juce::DynamicObject();
            m->setProperty ("step", k);
            m->setProperty ("integratedLufs", exactOrNull (report.integratedLufs));
            m->setProperty ("samplePeakDb", exact (report.samplePeakDb));
            m->setProperty ("truePeakDb", exact (report.truePeakDb));
            measured.add (juce::var (m));
        }
        search->setProperty ("measured", measured);
        search->setProperty ("next", roundToJson (state.next));
        root->setProperty ("search", juce::var (search));
    }
    writeJson (file, root, overwrite);
}

AlbumState readAlbumState (const juce::File& file)
{
    const auto name = pathOf (file);
    const auto parsed = parseFile (file, 1 << 20, formatName, "an album state");
    AlbumState state;
    state.fingerprint = parsed["fingerprint"].toString().toStdString();
    // Only the fingerprint and the flag are filled in. Returning instead of throwing lets
    // albumStateMismatch give the reason.
    if (static_cast<int> (parsed["version"]) < currentVersion)
    {
        state.earlierFormat = true;
        return state;
    }
    if (const auto* inputs = parsed["inputs"].getArray())
        state.inputs = hashesFrom (parsed["inputs"], static_cast<size_t> (inputs->size()), name);
    // A state still searching ends in this branch, with `level` unset; the checks further down are
    // for a chosen level.
    if (const auto& search = parsed["search"]; search.isObject() && ! parsed.hasProperty ("album"))
    {
        if (search.hasProperty ("inputLoudnessLufs"))
            state.search.inputLoudness = exactOrNaN (search["inputLoudnessLufs"], name);
        if (const auto* measured = search["measured"].getArray())
            for (const auto& m : *measured)
            {
                LoudnessReport report;
                report.integratedLufs = exactOrNaN (m["integratedLufs"], name);
                report.samplePeakDb = exactValue (m["samplePeakDb"], name);
                report.truePeakDb = exactValue (m["truePeakDb"], name);
                // Keyed by step, so if a step is listed twice the later entry wins.
                state.search.measured[static_cast<int> (m["step"])] = report;
            }
        state.next = roundFromJson (search["next"], name);
        return state;
    }
    if (! parsed["album"].isObject())
        throw Failure (name + ": not an album state this tool wrote");
    if (state.inputs.empty())
        throw Failure (name + ": not an album state this tool wrote (its tracks' contents are missing)");
    LevelChoice level;
    // The level was a float widened to double, which loses nothing, so narrowing it again gives
    // the same float: 0.1f is stored as "0.10000000149011612" and comes back as 0.1f.
    level.output = static_cast<float> (exactValue (parsed["output"], name));
    level.targetLufs = exactValue (parsed["targetLufs"], name);
    if (parsed.hasProperty ("ceilingDbtp"))
        level.ceilingDbtp = exactValue (parsed["ceilingDbtp"], name);
    AlbumFigures album;
    const auto& figures = parsed["album"];
    album.tracks = static_cast<size_t> (static_cast<juce::int64> (figures["tracks"]));
    album.loudnessBeforeLufs = exactValue (figures["loudnessBeforeLufs"], name);
    album.loudnessAfterLufs = exactValue (figures["loudnessAfterLufs"], name);
    album.truePeakAfterDbtp = exactValue (figures["truePeakAfterDbtp"], name);
    level.album = album;
    // The finite test is needed for NaN, since a comparison with NaN is false and would let it
    // past the range check.
    if (! std::isfinite (level.output) || std::abs (level.output) > mostAlbumLevel)
        throw Failure (name + ": not an album state this tool wrote (its level is out of range)");
    state.level = level;
    return state;
}

juce::File shardMeasurementFile (const juce::File& state, int shard, int shards)
{
    // The state's full name is kept, extension included: shard 2 of 8 beside "album.json" is
    // "album.json.2-of-8". Two states in one folder that differ only in extension thus keep
    // separate measurements.
    return state.getSiblingFile (state.getFileName() + "." + juce::String (shard) + "-of-" + juce::String (shards));
}

void writeShardMeasurement (const juce::File& file, const ShardMeasurement& measurement)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", measurementFormatName);
    root->setProperty ("version", currentVersion);
    root->setProperty ("fingerprint", juce::String (measurement.fingerprint));
    root->setProperty ("shard", juce::String (measurement.shard) + "/" + juce::String (measurement.shards));
    root->setProperty ("round", roundToJson (measurement.round));
    juce::Array<juce::var> tracks;
    for (size_t i = 0; i < measurement.tracks.size(); ++i)
    {
        // The names and hashes are looked up with the index of `tracks`, so all three lists must
        // have the same length and order.
        const auto& track = measurement.tracks[i];
        auto* t = new juce::DynamicObject();
        t->setProperty ("name", juce::String (measurement.trackNames[i]));
        t->setProperty ("sha256", juce::String (measurement.trackHashes[i]));
        if (track.input)
            t->setProperty ("input", figuresToJson (*track.input));
        juce::Array<juce::var> steps;
        for (const auto& [k, figures] : track.steps)
        {
            // The step number goes into the same object as its figures, where readShardMeasurement
            // finds it again as the map's key.
            auto step = figuresToJson (figures);
            step.getDynamicObject()->setProperty ("step", k);
            steps.add (step);
        }
        t->setProperty ("steps", steps);
        tracks.add (juce::var (t));
    }
    root->setProperty ("tracks", tracks);
    writeJson (file, root, true); // a working file, measured again each round
}

ShardMeasurement readShardMeasurement (const juce::File& file)
{
    const auto name = pathOf (file);
    // A round measures a track's input and one level, 770 KB an hour of gating blocks: a
    // shard of eighty hours of tracks takes about 60 MB.
    const auto parsed = parseFile (file, juce::int64 (64) << 20, measurementFormatName, "an album measurement");
    ShardMeasurement m;
    m.fingerprint = parsed["fingerprint"].toString().toStdString();
    const bool earlierFormat = static_cast<int> (parsed["version"]) < currentVersion;
    if (earlierFormat)
        m.fingerprint.clear(); // measured by a release that knew the tracks by name and size: matches nothing
    // "2/8" splits into shard 2 of 8; text with no slash, or with two, does not give two parts and
    // is refused.
    const auto shard = juce::StringArray::fromTokens (parsed["shard"].toString(), "/", "");
    if (shard.size() != 2)
        throw Failure (name + ": not an album measurement this tool wrote (no shard)");
    m.shard = shard[0].getIntValue();
    m.shards = shard[1].getIntValue();
    m.round = roundFromJson (parsed["round"], name);
    const auto* tracks = parsed["tracks"].getArray();
    if (tracks == nullptr)
        throw Failure (name + ": not an album measurement this tool wrote (no tracks)");
    for (const auto& t : *tracks)
    {
        m.trackNames.push_back (t["name"].toString().toStdString());
        m.trackHashes.push_back (t["sha256"].toString().toStdString());
        if (! earlierFormat && m.trackHashes.back().empty())
            throw Failure (name + ": not an album measurement this tool wrote (a track's content is missing)");
        TrackRound track;
        // Input figures are required only when the round asked for them; figuresFrom then fails on
        // a track without any.
        if (m.round.input)
            track.input = figuresFrom (t["input"], name);
        if (const auto* steps = t["steps"].getArray())
            for (const auto& step : *steps)
                track.steps[static_cast<int> (step["step"])] = figuresFrom (step, name);
        // addAlbumRound looks up every step of the round in every track, so a gap is caught here,
        // where the file can be named. Steps beyond the round's are kept and do no harm to that
        // lookup.
        for (const int k : m.round.steps)
            if (track.steps.count (k) == 0)
                throw Failure (name + ": not an album measurement this tool wrote (a step of its round is missing)");
        m.tracks.push_back (std::move (track));
    }
    return m;
}
} // namespace plumpifier::cli
