#pragma once

#include "render/Loudness.h"
#include "render/Quantiser.h"
#include "render/Settings.h"

#include <functional>
#include <map>
#include <variant>

// A render: one file through a fresh processor, the output level a loudness target
// asks for, and the report of what was done.
namespace plumpifier::cli
{
// An album's figures, over all its tracks together.
struct AlbumFigures
{
    size_t tracks = 0;
    double loudnessBeforeLufs = 0.0, loudnessAfterLufs = 0.0; // integrated over every track's gating blocks
    double truePeakAfterDbtp = 0.0;                           // the loudest track's
};

struct RenderSettings
{
    ParameterOptions parameters;
    int blockSize = 512;
    std::optional<int> bits;          // default by the output format: 32-bit float WAV, 24-bit AIFF and FLAC
    Dither dither = Dither::tpdf;     // integer outputs only; floats are written as they are
    std::optional<int> quality;       // lossy outputs: 0 to 10, default by the format
    std::optional<std::string> codec; // an .m4a's: "aac" (default) or "alac"
    int oversample = 1;               // 1 (the plug-in's own rate), 2, 4 or 8
    // The output's rate (--rate): the render runs at the input's rate, the result is
    // converted. Unset: the input's, or the nearest one the output's format holds.
    std::optional<double> outputRate;
    bool keepMetadata = true; // tags, broadcast extension, cues and loops carried to the output
    bool force = false;

    // The output level chosen for a loudness: a target, or the input's own loudness.
    std::optional<double> targetLufs, ceilingDbtp;
    bool matchLoudness = false;
    // One output level for every input, chosen from their loudness together (an album's):
    // the tracks keep their levels relative to one another.
    bool album = false;
    // ReplayGain (R128 in Opus) tags written even where the input had none; where it had
    // them they are always written anew from the output's own measurement.
    bool replayGain = false;
    std::optional<AlbumFigures> albumFigures; // an album's, once measured, for its tags
};

extern const char* const standardInputName;

struct RenderJob
{
    juce::File input, output;
    std::string inputName;         // in messages and reports: the path, or "standard input"
    bool toStandardOutput = false; // output is "-": WAV on standard output
};

// The output level a loudness target led to.
struct LevelChoice
{
    float output = 0.0f; // on the parameter's own grid
    double targetLufs = 0.0;
    std::optional<double> ceilingDbtp;
    std::optional<AlbumFigures> album;
};

struct RenderResult
{
    juce::File input, output; // output is empty for standard output
    std::string inputName;    // the path, or "standard input"
    std::string inputFormat;
    int channels = 0;
    ChannelLayout layout; // the input's, kept in the output
    double sampleRate = 0.0;
    juce::int64 frames = 0;
    std::optional<juce::int64> promisedFrames; // the input's header promised more than the file held
    std::string outputFormat;                  // "WAV", "RF64", "FLAC", ..., "MP3"
    int bits = 0;                              // 0 for a lossy output
    bool floatingPoint = false;
    bool lossy = false;
    std::optional<int> quality;            // of a lossy output
    int oversample = 1;                    // 1 when the render ran at the file's own rate
    double outputRate = 0.0;               // the file's rate: sampleRate unless converted
    std::string rateReason;                // why it was converted (asked, or the format's rates)
    bool metadataKept = false;             // the input had metadata and it was carried over
    Dither dither = Dither::none;          // what the integer output was written with (none for float)
    juce::int64 clippedSamples = 0;        // samples beyond full scale that an integer format had to clip
    juce::int64 samplesAboveFullScale = 0; // in the processed output (a lossy one's decoded, as a player hears it)
    std::string layoutWarning;             // the output's format had no place for the layout
    std::string loudnessTags;              // what became of the loudness tags, for the report
    std::vector<std::string> tagsLeft;     // tags and pictures the output's format has no place for
    std::string tagsSkipped;               // why the input's tags were not read, if they were not
    LoudnessReport before, after;          // after: the file's own figures, a lossy one's decoded
    juce::String settingsText;
    juce::var settings;
    std::optional<LevelChoice> level;
};

// The output level, on its parameter's grid, whose render comes closest to the target
// loudness with its true peak at or below the ceiling (the ceiling wins). Measured on the
// decoded input held in memory: one pass where the level scales the result exactly (clip
// off), a bisection over the grid otherwise. Fails, naming the input, if the target is
// out of reach.
LevelChoice chooseOutputLevel (const RenderJob& job, const RenderSettings& settings);

// The same for an album: one level for all the jobs, from the loudness of all their
// outputs taken together (the target) and the loudest true peak among them (the ceiling).
LevelChoice chooseAlbumLevel (const std::vector<RenderJob>& jobs, const RenderSettings& settings);

// An album's level chosen in rounds, with its tracks measured wherever they are (shards
// on other machines, workers of a cluster): each round measures every track as the
// search asks (rendered at a level of the output's grid, and in the first round as it
// is), the figures are taken together, and the search either asks for another round or
// chooses. It takes the steps chooseAlbumLevel takes on one machine, so it chooses the
// same level with the same album figures.

// One track's figures, enough to take an album's together.
struct TrackFigures
{
    std::vector<double> gatingBlocks; // the energy of each gating block above the absolute gate
    double samplePeakDb = -HUGE_VAL, truePeakDb = -HUGE_VAL;
};

// What the search knows so far: the album's figures at each step of the output's grid
// measured (the level is the step times the grid's interval), and the inputs' loudness.
struct AlbumSearch
{
    std::map<int, LoudnessReport> measured;
    std::optional<double> inputLoudness;
};

// What a round measures.
struct AlbumRound
{
    bool input = false;     // every track as it is
    std::vector<int> steps; // every track rendered at these steps

    bool operator== (const AlbumRound& other) const { return input == other.input && steps == other.steps; }
};

// One track's figures in a round.
struct TrackRound
{
    std::optional<TrackFigures> input;
    std::map<int, TrackFigures> steps;
};

float albumLevelAt (int step);
// Rendered in memory at an output level, or as it is, and measured (the true peak
// unless told not to).
TrackFigures measureTrack (const RenderJob& job, const RenderSettings& settings, float output, bool truePeak = true);
TrackFigures measureTrackInput (const RenderJob& job);
// The next round, or the level once the search has what it needs. Fails, as
// chooseAlbumLevel does, when the target is out of reach.
std::variant<AlbumRound, LevelChoice> advanceAlbumSearch (const std::vector<RenderJob>& jobs, const RenderSettings& settings, const AlbumSearch& known);
// A round's figures of every track of the album, in its order, into the search.
void addAlbumRound (AlbumSearch& search, const AlbumRound& round, const std::vector<TrackRound>& tracks);

// Render: one file through a fresh processor, driven exactly as a host drives it. The
// output is complete or absent: written under a hidden temporary name, synced, read
// back, and only then moved into place.
RenderResult renderFile (const RenderJob& job, const RenderSettings& settings, const std::function<void (double)>& progress = {});

// Report.
juce::String describe (const RenderResult& result);
juce::var toJson (const RenderResult& result);
juce::var failureToJson (const RenderJob& job, const std::string& error);
std::vector<std::string> warningsFor (const RenderResult& result);

// Before anything is written: the output's name names a format these settings suit
// (a usage error otherwise)...
void checkOutputFormat (const juce::File& output, const RenderSettings& settings);
// ... and the job's input is readable and renderable, and its output format holds it.
void checkJob (const RenderJob& job, const RenderSettings& settings);
} // namespace plumpifier::cli
