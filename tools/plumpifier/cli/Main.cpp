// plumpifier: renders audio files through the plug-in's own processor, and plots,
// presets and snapshots from the command line.

#include "cli/Arguments.h"
#include "cli/RenderCommand.h"
#include "io/AudioInput.h"
#include "io/AudioOutput.h"
#include "io/ContentHash.h"
#include "io/SafeFiles.h"
#include "platform/Platform.h"
#include "render/AlbumState.h"
#include "render/Measure.h"
#include "render/Pictures.h"
#include "render/Render.h"

#include "src/JuceCompat.h"
#include "src/engine/Parameters.h"
#include "src/dsp/EnhancerKernels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <iostream>
#include <mutex>
#include <thread>
#include <variant>

namespace
{
using namespace plumpifier::cli;

// Written as it stands with fputs, to standard output when help is asked for and to standard error
// when no command is given. The render, curve, preset and snapshot texts are printf formats
// instead, where a literal percent sign has to be doubled.
const char* const mainHelp = "usage: plumpifier COMMAND [options]\n"
                             "\n"
                             "Makes audio louder and denser with the Plumpifier effect.\n"
                             "Below full scale the curve's gain is under 1 and rises with the level: --input drives\n"
                             "material up it, and without it most material comes out quieter. Quiet parts leave the\n"
                             "curve inverted, at about half their level at --curve 0, near their own level at -50\n"
                             "(mixed with the dry signal by --effect, they cancel) and near nothing at +50.\n"
                             "\n"
                             "commands:\n"
                             "  render IN... -o OUT      render audio files through the effect\n"
                             "  measure IN...            report the loudness and peaks of audio files\n"
                             "  curve -o FILE.png        plot the transfer curve for some settings\n"
                             "  preset save FILE         write a preset (a state the plug-in loads)\n"
                             "  preset show FILE         print the five values a preset holds\n"
                             "  snapshot -o FILE.png     draw the plug-in's window for some settings\n"
                             "\n"
                             "  plumpifier COMMAND --help   options of one command\n"
                             "  plumpifier -V, --version\n";

// A printf format with three %s places, filled by runRender in this order: the readable formats,
// the writable formats, the parameter options. Adding, removing or moving a %s means changing that
// call with it, since printf does not check its arguments when it runs.
const char* const renderHelp = "usage: plumpifier render IN... -o OUT [options]      (IN may be - for standard input)\n"
                               "\n"
                               "Renders audio files (mono, stereo or up to 7.1, every channel alike) through the\n"
                               "effect, at the file's own sample rate, and reports sample peak, loudness (EBU R 128,\n"
                               "surround channels weighted as ITU-R BS.1770 says), loudness range and crest factor\n"
                               "before and after. With several inputs OUT is a folder and the files render\n"
                               "in parallel. An output is written whole or not at all; an input is never written.\n"
                               "Below full scale the curve's gain is under 1 and rises with the level: --input drives\n"
                               "material up it, and without it most material comes out quieter. Quiet parts leave the\n"
                               "curve inverted, at about half their level at --curve 0, near their own level at -50\n"
                               "(mixed with the dry signal by --effect, they cancel) and near nothing at +50.\n"
                               "\n"
                               "%s"
                               "\n"
                               "%s"
                               "\n"
                               "  -o, --out OUT   output file (see above), a folder (ending in /; WAV files are\n"
                               "                  written there unless --format says otherwise), or - for WAV on\n"
                               "                  standard output (the report then goes to standard error)\n"
                               "  --format EXT    what a folder output gets: wav (the default, whatever the inputs\n"
                               "                  are), w64, caf, aiff, flac, ogg, opus, mp3 or m4a\n"
                               "%s"
                               "  --block N       samples per processing block, 1 to 65536 (default 512)\n"
                               "  --bits B        16, 24 or 32 (32 is float, in WAV, W64 and CAF; default 32 there,\n"
                               "                  24 for AIFF, FLAC and ALAC)\n"
                               "  --codec C       what an .m4a holds: aac (default, lossy) or alac (lossless, 16 or\n"
                               "                  24 bits)\n"
                               "  --dither D      tpdf (default): integer outputs are rounded with +-1 LSB triangular\n"
                               "                  dither, the same noise on every run; none: rounded without it.\n"
                               "                  Float outputs are never dithered\n"
                               "  --quality Q     lossy outputs, 0 (smallest) to 10 (best): default 6 for Ogg Vorbis\n"
                               "                  (about 190 kbit/s stereo), 3 for Opus (about 160 kbit/s), 8 for MP3\n"
                               "                  (variable rate, about 190 kbit/s), 5 for AAC (32 kbit/s a channel at\n"
                               "                  0 to 160 at 10: 192 kbit/s stereo)\n"
                               "  --no-metadata   write no tags, broadcast extension, cue points or loops\n"
                               "  --replaygain    write ReplayGain 2.0 tags (R128 gains in Opus) from the output's\n"
                               "                  measurement; an input's own are always written anew, never kept\n"
                               "  --oversample N  process at N times the file's rate (2, 4 or 8), between linear-phase\n"
                               "                  filters whose delay is taken out, so what the curve and the clip\n"
                               "                  add above the file's Nyquist frequency does not fold back (default 1:\n"
                               "                  the plug-in's own result, bit for bit)\n"
                               "  --rate R        write the output at R Hz (1000 to 768000): rendered at the file's own\n"
                               "                  rate, then converted (libsoxr, very high quality, linear phase, no\n"
                               "                  delay); the figures and targets hold on the converted file. A format\n"
                               "                  that cannot hold a rate gets the nearest it holds (Opus: 48 kHz)\n"
                               "  --target-lufs L choose --output so the written file's integrated loudness is L LUFS\n"
                               "                  (at most 0), measured on the samples written\n"
                               "  --ceiling DBTP  with --target-lufs or --match-loudness: keep the true peak at or\n"
                               "                  below DBTP dBTP (the ceiling wins over the target)\n"
                               "  --match-loudness choose --output so the result is as loud as the input\n"
                               "  --album         with --target-lufs or --match-loudness: one --output for all the\n"
                               "                  inputs, chosen from their loudness together (EBU R 128 over every\n"
                               "                  file's gating blocks) and the loudest true peak among them, so the\n"
                               "                  tracks keep their levels relative to one another\n"
                               "  --album-state F with --album: the level chosen before by measure --album-state F\n"
                               "                  (the same inputs and options), for shards of an album\n"
                               "  --json          print the report as JSON; --json-lines: one line per file\n"
                               "  --jobs N        render N files at a time (default: one per core)\n"
                               "  --shard K/N     render only the K-th of N shards of the inputs (the K-th, (K+N)-th\n"
                               "                  ... file): N machines or jobs of a scheduler's array, each given\n"
                               "                  the same command and its own K, render the whole list once\n"
                               "  -q, --quiet     print errors only\n"
                               "  --force         overwrite existing outputs\n"
                               "  -n, --skip-existing  leave an input whose output exists as it is and render the\n"
                               "                  rest, each skip said in the report: a batch run again resumes\n"
                               "  --              end of options: every argument after it is an input\n"
                               "\n"
                               "An option given more than once counts as given last: --effect 10 --effect 20 is\n"
                               "--effect 20, and --clip --no-clip is --no-clip.\n";

// Goes out through fputs, so it holds no %s places. The status 3 it promises is the constant
// anotherRound, and the file name FILE.K-of-N is what shardMeasurementFile is relied on to give;
// scripts that run the rounds depend on both.
const char* const measureHelp = "usage: plumpifier measure IN... [options]\n"
                                "       plumpifier measure --album-state FILE IN... -o OUT/ --album [render options]\n"
                                "       plumpifier measure --album-state FILE --shard K/N IN... -o OUT/ --album [render options]\n"
                                "       plumpifier measure --album-state FILE --combine N IN... -o OUT/ --album [render options]\n"
                                "\n"
                                "Reports sample peak, true peak, loudness (EBU R 128), loudness range and crest factor\n"
                                "of audio files as they are, with the meter the render reports with (- reads standard\n"
                                "input).\n"
                                "\n"
                                "With --album-state, chooses an album's one --output level exactly as render --album\n"
                                "does with the same inputs and options, and keeps it in FILE: each shard of the album\n"
                                "(render ... --shard K/N --album-state FILE, on any machine) then renders its tracks at\n"
                                "that level, with the album's ReplayGain figures.\n"
                                "\n"
                                "The level can be chosen in rounds instead, each shard's tracks measured where they\n"
                                "are: in a round, every shard runs measure --album-state FILE --shard K/N (the same\n"
                                "inputs and options), which writes its tracks' figures to FILE.K-of-N; then one\n"
                                "measure --album-state FILE --combine N takes them together. It exits with status 0\n"
                                "once FILE holds the level, or with status 3 when the shards measure another round.\n"
                                "The level is the one a single run chooses.\n"
                                "\n"
                                "FILE knows the tracks by their contents (SHA-256): each run checks those it reads,\n"
                                "and refuses FILE when one has changed since it was measured.\n"
                                "\n"
                                "  --json          print the report as JSON (a list, one object per file)\n"
                                "  --shard K/N     with --album-state: measure the K-th of N shards for this round\n"
                                "  --combine N     with --album-state: take the round's N shards together\n"
                                "  --force         with --album-state: overwrite an existing FILE (with --shard or\n"
                                "                  --combine: start over from a FILE of other inputs or settings,\n"
                                "                  or of tracks changed since)\n";

// One %s place, which printHelp fills with the parameter options. runPicture receives this text as
// a plain pointer, so the compiler cannot match the format against the argument.
const char* const curveHelp = "usage: plumpifier curve -o FILE.png [options]\n\nPlots output against input for the given settings.\n\n"
                              "  -o, --out FILE  the PNG to write\n%s  --force         overwrite an existing file\n";

const char* const presetHelp = "usage: plumpifier preset save FILE [options]\n"
                               "       plumpifier preset show FILE\n\n"
                               "save writes the state blob the plug-in itself saves, so a host can load it;\n"
                               "show prints one 'id value' line per parameter.\n\n%s  --force         overwrite an existing file\n";

const char* const snapshotHelp = "usage: plumpifier snapshot -o FILE.png [options]\n\nDraws the plug-in's window, off-screen, at the given settings.\n\n"
                                 "  -o, --out FILE  the PNG to write\n%s  --force         overwrite an existing file\n";

bool wantsHelp (Arguments& args)
{
    // Both spellings are taken whatever the first one gives: the second call stands to the left of
    // ||, so a -h that was found does not leave a --help behind among the arguments.
    const bool h = args.takeFlag ("-h");
    return args.takeFlag ("--help") || h;
}

// The format must hold exactly one %s and no other conversion, since a single string is passed.
// The temporary std::string lives until the end of the full expression, so its c_str() stays valid
// while printf runs.
void printHelp (const char* format)
{
    std::printf (format, parameterOptionsHelp().c_str());
}

// One line on a terminal (never in a pipe, with -q or with a JSON report): the file's name
// for a single render, the count of files done for a batch, the share done and the time
// left at the pace so far.
class ProgressBar
{
public:
    // One fraction per file, starting at 0, so files not begun yet count towards the total from
    // the start. When the bar is not wanted or standard error is no terminal, update still stores
    // fractions but draws nothing.
    ProgressBar (bool wanted, size_t files) : enabled (wanted && plumpifier::platform::standardErrorIsTerminal()), fractions (files, 0.0) {}
    // In renderAll the bar is a local, so its line is wiped after the workers have been joined and
    // before report prints anything.
    ~ProgressBar() { clear(); }

    // Called by several workers at once. The one mutex covers the stored fractions as well as the
    // drawing, so two threads can neither mix their output nor read a sum half changed. The
    // fraction must lie between 0 and 1: above that, 30 - filled could go below zero and turn into
    // a huge string length when cast to size_t.
    void update (size_t file, const std::string& name, double fraction)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        fractions[file] = fraction;
        if (! enabled)
            return;
        double sum = 0.0;
        size_t done = 0;
        for (const double f : fractions)
        {
            sum += f;
            done += f >= 1.0 ? 1 : 0;
        }
        // The mean over the files, cut down to a whole percent. With four files at 1.0, 0.5, 0 and
        // 0 the sum is 1.5, which gives 37 percent, 37 * 30 / 100 = 11 filled cells and 19 blank
        // ones, and the label "1 of 4 files".
        const int percent = static_cast<int> (sum * 100.0 / static_cast<double> (fractions.size()));
        // Draws only when the whole percent changes, which keeps frequent calls from flooding the
        // terminal. The time left is therefore renewed at those moments too, not every second.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        shown = true;
        const int filled = percent * 30 / 100;
        const auto label = fractions.size() == 1 ? name : std::to_string (done) + " of " + std::to_string (fractions.size()) + " files";
        // The time left at the pace so far, once there is a pace to go by.
        const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        const double share = sum / static_cast<double> (fractions.size());
        std::string left = "";
        // The lower limit on share also keeps the division below away from zero. After 30 seconds
        // at a share of 0.25 the rest is 30 * 0.75 / 0.25 = 90 seconds, shown as "1:30 left"; the
        // added 0.5 rounds to the nearest second.
        if (share >= 0.01 && elapsed >= 1.0)
        {
            const auto seconds = static_cast<long long> (elapsed * (1.0 - share) / share + 0.5);
            char text[32];
            std::snprintf (text, sizeof (text), "  %lld:%02lld left", seconds / 60, seconds % 60);
            left = text;
        }
        // The carriage return without a newline draws over the line before. The padded widths keep
        // leftovers of a longer text from showing: 20 for the label, 2, 30 for the bar, 2, 4 for
        // the percent and 14 for the time make 72 columns. Changing them means looking at the 75
        // blanks in clear.
        std::fprintf (stderr, "\r%-20.20s [%s%s] %3d%%%-14s", label.c_str(), std::string (static_cast<size_t> (filled), '#').c_str(),
                      std::string (static_cast<size_t> (30 - filled), ' ').c_str(), percent, left.c_str());
        // The line has no newline at its end, so it is flushed explicitly to appear at once.
        std::fflush (stderr);
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Nothing is written unless a line was drawn, so output that goes to a pipe or a file gets
        // no stray carriage returns. The second carriage return puts the cursor back at the left
        // edge for whatever is printed next.
        if (shown)
            std::fprintf (stderr, "\r%75s\r", "");
        shown = false;
    }

private:
    const bool enabled;
    std::vector<double> fractions;
    std::mutex mutex;
    bool shown = false;
    // Starts at a value no percent can have, so the first update draws even at 0 percent.
    int lastPercent = -1;
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// An input left out because its output exists (--skip-existing).
struct Skipped
{
};
using Outcome = std::variant<RenderResult, std::string, Skipped>;

// Renders every job not skipped, in parallel; a failed file is an error message, not an exception.
std::vector<Outcome> renderAll (const RenderPlan& plan, const std::vector<bool>& skipped)
{
    const auto& jobs = plan.jobs;
    // Sized in full before the threads start and never resized after. Each worker writes only to
    // the element whose index it drew, so the outcomes need no lock and keep the order of the
    // jobs, whichever file finishes first.
    std::vector<Outcome> outcomes (jobs.size());
    // The next job to hand out. The atomic increment gives each index to one worker only; a worker
    // stops when its number is past the last job, so the counter ends above jobs.size() by one for
    // each worker.
    std::atomic<size_t> next { 0 };
    ProgressBar progress (! plan.quiet && ! plan.json && ! plan.jsonLines, jobs.size());

    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            const auto name = displayName (jobs[i].input.getFileName());
            if (skipped[i])
            {
                // A skipped file still reports itself as finished; otherwise the bar of a resumed
                // batch could never reach 100 percent.
                outcomes[i] = Skipped {};
                progress.update (i, name, 1.0);
                continue;
            }
            // An exception that leaves a thread's function ends the whole program. Caught here, it
            // becomes this one file's outcome, and the worker goes on to the next job.
            try
            {
                outcomes[i] = renderFile (jobs[i], plan.settings, [&] (double fraction) { progress.update (i, name, fraction); });
            }
            catch (const std::exception& e)
            {
                outcomes[i] = std::string (e.what());
            }
            // Also reached after a failure, so a file that broke off halfway counts as done in the
            // bar.
            progress.update (i, name, 1.0);
        }
    };

    // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of 1.
    const auto cores = static_cast<size_t> (std::max (1u, std::thread::hardware_concurrency()));
    // A thread count above 0 in the plan replaces the number of cores, and neither goes beyond the
    // number of jobs. With 3 files on 8 cores this gives 3.
    const size_t threads = std::min (jobs.size(), plan.threads > 0 ? static_cast<size_t> (plan.threads) : cores);
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too: for 3 threads, 2 are started here
    // and the third share runs in the direct call below. A single file is rendered without
    // starting a thread at all.
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back (worker);
    worker();
    // The workers refer to next, outcomes and progress in this function's frame, so they must have
    // ended before it returns.
    for (auto& t : pool)
        t.join();
    return outcomes;
}

// Goes through the outcomes in the order of the jobs and needs one outcome per job, since both
// lists are read with the same index. The result is the exit status: 1 as soon as one file failed,
// else 0. A skipped file is no failure. Errors are printed even with --quiet, which holds back
// warnings, text and JSON.
int report (const RenderPlan& plan, const std::vector<Outcome>& outcomes)
{
    // With the audio on standard output, the report goes to standard error.
    const bool audioOnStdout = std::any_of (plan.jobs.begin(), plan.jobs.end(), [] (const RenderJob& j) { return j.toStandardOutput; });
    auto& out = audioOnStdout ? std::cerr : std::cout;
    juce::Array<juce::var> reports;
    int failures = 0;
    const bool text = ! plan.quiet && ! plan.json && ! plan.jsonLines;
    // front() needs at least one job in the plan. The line says which format was used when a
    // folder output was given without --format.
    if (text && plan.writesFolder && ! plan.folderFormatGiven)
        out << "into " << pathOf (plan.jobs.front().output.getParentDirectory()) << ": WAV files (the default; --format EXT writes another)\n\n";
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        juce::var json;
        if (std::holds_alternative<Skipped> (outcomes[i]))
        {
            const auto& job = plan.jobs[i];
            // The juce::var made from this pointer a few lines below holds a counted reference, so
            // the object is freed with the last var that refers to it and needs no delete.
            auto* o = new juce::DynamicObject();
            o->setProperty ("input", job.inputName == standardInputName ? juce::String ("-") : job.input.getFullPathName());
            o->setProperty ("output", job.output.getFullPathName());
            o->setProperty ("skipped", "the output exists");
            json = juce::var (o);
            if (text)
                out << displayName (job.input.getFileName()) << " -> " << pathOf (job.output) << "  skipped: the output exists (--skip-existing)\n"
                    << (i + 1 < outcomes.size() ? "\n" : "");
        }
        else if (const auto* error = std::get_if<std::string> (&outcomes[i]))
        {
            std::cerr << "plumpifier: error: " << *error << "\n";
            ++failures;
            // Failed and skipped files get an entry as well, so the JSON list has one element per
            // input, in the same order.
            json = failureToJson (plan.jobs[i], *error);
        }
        else
        {
            const auto& result = std::get<RenderResult> (outcomes[i]);
            if (! plan.quiet)
                for (const auto& warning : warningsFor (result))
                    std::cerr << "plumpifier: warning: " << warning << "\n";
            json = toJson (result);
            if (text)
                out << describe (result) << (i + 1 < outcomes.size() ? "\n" : "");
        }
        // With --json-lines each file's object is written inside the loop; with --json the objects
        // are gathered in reports and written once, as a single list, after it.
        if (plan.jsonLines && ! plan.quiet)
            out << plumpifier::compat::jsonText (json, true) << std::endl;
        reports.add (json);
    }
    if (plan.json && ! plan.quiet)
        out << plumpifier::compat::jsonText (juce::var (reports), false) << "\n";
    return failures == 0 ? 0 : 1;
}

// Filled in by main before a command runs and read by refuseMissingStreams and runMeasure. It is
// kept because once the missing streams have been filled in, using them would no longer show that
// they were closed at the start.
plumpifier::platform::MissingStandardStreams missingStreams;

// Called right after parsing, before standard input is copied or a file is rendered, so a run that
// has nowhere to read from or write to stops before doing any work.
void refuseMissingStreams (const RenderPlan& plan)
{
    if (plan.readsStandardInput && missingStreams.input)
        throw Failure ("standard input is closed: there is nothing to read as -");
    for (const auto& job : plan.jobs)
        if (job.toStandardOutput && missingStreams.output)
            throw Failure ("standard output is closed: there is nowhere to write -o -");
}

// "-" as an input: standard input is copied once to a temporary file, so every reader
// and check works on it as on any file and a level search reads it again from there,
// never from memory. It goes beside the output (where the render's own room is; the
// temporary folder may be memory) or, for standard output, in the temporary folder.
// Removed when done or interrupted.
std::unique_ptr<AtomicOutputFile> copyStandardInput (const juce::File& folder)
{
    // The returned object owns the temporary file. The caller has to keep it for as long as the
    // file is read; runRender and runMeasure hold it in a local until they return.
    auto copy = std::make_unique<AtomicOutputFile> (folder.getChildFile ("plumpifier-input"), true);
    std::vector<char> chunk (1 << 16);
    for (;;)
    {
        const auto n = plumpifier::platform::readSome (plumpifier::platform::standardInput, chunk.data(), chunk.size());
        // A signal can interrupt the read before data arrives. That is no failure, so the read is
        // tried again. errno has to be looked at directly after the call, before another one can
        // change it.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure ("reading standard input failed: " + systemReason (errno));
        // Zero bytes means the end of the input. A pipe may deliver less than the 65536 bytes
        // asked for at a time, so a short chunk does not end the loop.
        if (n == 0)
            break;
        // A full disk stops the copy at once: standard input may never end.
        if (! copy->stream().write (chunk.data(), static_cast<size_t> (n)))
            throw Failure ("copying standard input failed: " + copy->failureReason());
    }
    copy->finish();
    return copy;
}
std::unique_ptr<AtomicOutputFile> copyStandardInput (const RenderJob& job)
{
    // An output folder that this run has yet to create does not exist at this point, because
    // runRender makes it only later. The copy then goes to the temporary folder, as it does for
    // standard output.
    return copyStandardInput (! job.toStandardOutput && isFolder (job.output.getParentDirectory())
                                  ? job.output.getParentDirectory()
                                  : juce::File::getSpecialLocation (juce::File::tempDirectory));
}

// The exit status of a combine step after which the shards measure another round.
constexpr int anotherRound = 3;

std::string roundText (const AlbumRound& round)
{
    // Joins the parts with commas: a round that needs the inputs and two levels reads "the inputs,
    // --output A dB, --output B dB", and one without the inputs begins with the first level and no
    // comma.
    std::string text = round.input ? "the inputs" : "";
    for (const int k : round.steps)
        text += (text.empty() ? "" : ", ") + ("--output " + formatDb (albumLevelAt (k)).toStdString() + " dB");
    return text;
}

// This run's tracks (the shard's, or all) by their place among the album's, with the
// hashes of their contents: one more read of each, after which the render or measurement
// that follows finds it in the system's cache.
std::vector<std::pair<size_t, std::string>> hashTracks (const RenderPlan& plan)
{
    std::vector<std::pair<size_t, std::string>> tracks;
    // Turns a position within the shard into the place in the whole album. Shard 2 of 3 has first
    // = 1 and step = 3, so its jobs 0, 1 and 2 are the tracks 1, 4 and 7, counted from 0. Without
    // a shard this is 0 and 1, and places equal positions. combineShards uses the same arithmetic,
    // so the two must change together.
    const auto first = static_cast<size_t> (plan.shard ? plan.shard->index - 1 : 0), step = static_cast<size_t> (plan.shard ? plan.shard->count : 1);
    for (size_t i = 0; i < plan.jobs.size(); ++i)
        tracks.emplace_back (first + i * step, contentHash (plan.jobs[i].input));
    return tracks;
}

int runRender (Arguments& args)
{
    // The comma expression prints the text and then returns 0 as the status. The three arguments
    // must stay in the order of the %s places in renderHelp.
    if (wantsHelp (args))
        return std::printf (renderHelp, readableFormatsHelp, writableFormatsHelp, parameterOptionsHelp().c_str()), 0;

    auto plan = parseRenderArguments (args);
    // The steps from here on depend on their order: the streams are checked before they are read,
    // standard input is copied before the plan's files are checked, the checks come before the
    // level search, and the folder is made after everything that may still refuse the run.
    refuseMissingStreams (plan);
    std::unique_ptr<AtomicOutputFile> standardInput;
    if (plan.readsStandardInput)
    {
        for (auto& job : plan.jobs)
            if (job.inputName == standardInputName)
            {
                standardInput = copyStandardInput (job);
                // Only the file to read is changed. inputName still says standard input, which is
                // how report knows to print "-" instead of the path of the temporary copy.
                job.input = standardInput->temporaryFile();
            }
    }
    const auto skipped = checkRenderPlan (plan);
    // An album's one level is chosen before any file is written.
    std::optional<LevelChoice> albumLevel;
    if (plan.albumState)
    {
        // Chosen before, from every track: the same settings and files must be given.
        const auto state = readAlbumState (*plan.albumState);
        // Taken from the settings as they were given. It must come before the target is cleared
        // and the output value replaced below, because it has to equal the fingerprint that
        // runAlbumMeasure took of the same options.
        const auto fingerprint = albumFingerprint (plan.allJobs, plan.settings);
        // The first comparison passes no hashes, so other settings or another list of files are
        // refused without reading a single track.
        if (const auto mismatch = albumStateMismatch (state, fingerprint, {}, plan.allJobs); ! mismatch.empty())
            throw Failure (pathOf (*plan.albumState) + ": " + mismatch + "; measure again with these");
        if (! state.level)
            throw Failure (pathOf (*plan.albumState) + ": the album's level is not chosen yet: measure the shards and combine them until it is ("
                           + roundText (state.next) + " next)");
        // Only now are the tracks read in full to compare their contents, once the settings are
        // known to fit and the state holds a level. With a shard, just that shard's tracks are
        // hashed.
        if (const auto mismatch = albumStateMismatch (state, fingerprint, hashTracks (plan), plan.allJobs); ! mismatch.empty())
            throw Failure (pathOf (*plan.albumState) + ": " + mismatch + "; measure the album again");
        albumLevel = state.level;
        // The level found takes the place of the target: the target and the matching are switched
        // off and --output is set to the one value, so each track is rendered with the same gain.
        // albumFigures carries the album's own measurements along to the renders.
        plan.settings.targetLufs.reset();
        plan.settings.matchLoudness = false;
        plan.settings.parameters.values[plumpifier::engine::outputIndex] = albumLevel->output;
        plan.settings.albumFigures = albumLevel->album;
    }
    else if (plan.settings.album)
    {
        // Without a state file the level is found here and the settings are then changed in the
        // same way as above. A change to one of the two branches most likely belongs in the other.
        albumLevel = chooseAlbumLevel (plan.jobs, plan.settings);
        plan.settings.targetLufs.reset();
        plan.settings.matchLoudness = false;
        plan.settings.parameters.values[plumpifier::engine::outputIndex] = albumLevel->output;
        plan.settings.albumFigures = albumLevel->album;
    }
    // Made this late so that a run refused by a check or by the level search leaves no new folder
    // behind.
    if (plan.folderToCreate && ! makeFolder (*plan.folderToCreate))
        throw Failure ("cannot create the folder " + pathOf (*plan.folderToCreate));
    auto outcomes = renderAll (plan, skipped);
    // get_if gives null for skipped and failed files, so the album's level is noted only on files
    // that were rendered, ready for the report.
    for (auto& outcome : outcomes)
        if (auto* result = std::get_if<RenderResult> (&outcome); result != nullptr && albumLevel)
            result->level = albumLevel;
    const int status = report (plan, outcomes);
    // A folder made for a batch none of which rendered is taken away again.
    if (plan.folderToCreate)
        removeIfEmptyFolder (*plan.folderToCreate);
    return status;
}

// measure --album-state FILE: an album's level, chosen as render --album chooses it, kept
// for renders of its tracks elsewhere.

void printChosen (const RenderPlan& plan, const juce::File& stateFile, const LevelChoice& level)
{
    // The level must carry album figures, since they are read without a check. The levels passed
    // in come from the album search or from a state file that holds its result.
    const auto& album = *level.album;
    if (plan.json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("albumState", juce::String (pathOf (stateFile)));
        o->setProperty ("complete", true);
        o->setProperty ("output", level.output);
        // juce::var has no constructor for size_t, so the count is converted to the 64-bit type it
        // does take.
        o->setProperty ("tracks", static_cast<juce::int64> (album.tracks));
        o->setProperty ("loudnessBeforeLufs", album.loudnessBeforeLufs);
        o->setProperty ("loudnessAfterLufs", album.loudnessAfterLufs);
        o->setProperty ("truePeakAfterDbtp", album.truePeakAfterDbtp);
        std::cout << plumpifier::compat::jsonText (juce::var (o), false) << "\n";
    }
    else if (! plan.quiet)
        std::cout << pathOf (stateFile) << ": the album of " << album.tracks << " files at --output " << formatDb (level.output) << " dB ("
                  << formatDb (album.loudnessAfterLufs, 2) << " LUFS, true peak " << formatDb (album.truePeakAfterDbtp, 2) << " dBTP)\n";
}

void printRound (const RenderPlan& plan, const juce::File& stateFile, const AlbumRound& round, const std::string& what)
{
    if (plan.json)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("albumState", juce::String (pathOf (stateFile)));
        // The same key is true in printChosen's object, so a script can tell from "complete" alone
        // whether to measure again. The wording in what appears only in the text form.
        o->setProperty ("complete", false);
        o->setProperty ("input", round.input);
        juce::Array<juce::var> levels;
        for (const int k : round.steps)
            levels.add (albumLevelAt (k));
        o->setProperty ("outputs", levels);
        std::cout << plumpifier::compat::jsonText (juce::var (o), false) << "\n";
    }
    else if (! plan.quiet)
        std::cout << pathOf (stateFile) << ": " << what << " (" << roundText (round) << ")\n";
}

// The state the rounds work on: as the file holds it, or none yet (also, with --force,
// in place of one measured with other inputs or settings, or with tracks whose contents
// have changed since).
std::optional<AlbumState> workingState (const RenderPlan& plan, const juce::File& stateFile, const std::string& fingerprint,
                                        const std::vector<std::pair<size_t, std::string>>& tracks)
{
    // There are three ways out: the state when it fits, nothing when there is no file or --force
    // gives up one that does not fit, and a Failure otherwise. The file itself is left alone here,
    // so after a forced restart the old state stays until combineShards writes the new one. Only
    // the tracks passed in are compared by content.
    if (! stateFile.exists())
        return std::nullopt;
    auto state = readAlbumState (stateFile);
    const auto mismatch = albumStateMismatch (state, fingerprint, tracks, plan.allJobs);
    if (mismatch.empty())
        return state;
    if (plan.settings.force)
        return std::nullopt;
    throw Failure (pathOf (stateFile) + ": " + mismatch + "; measure again with these (--force starts over)");
}

AlbumRound firstRound (const RenderPlan& plan)
{
    // An empty search has no measurements to choose from, so the answer has to be a round. Were it
    // ever a level, std::get would throw std::bad_variant_access.
    return std::get<AlbumRound> (advanceAlbumSearch (plan.allJobs, plan.settings, {}));
}

// measure --album-state FILE --shard K/N: this shard's tracks measured for the round the
// state asks for, into the shard's measurement file beside it.
int measureShard (const RenderPlan& plan, const juce::File& stateFile, const std::string& fingerprint)
{
    // The hashes serve twice: to check the state against this shard's tracks, and to be stored
    // with the measurement so combineShards can check them without reading a track.
    const auto tracks = hashTracks (plan);
    const auto state = workingState (plan, stateFile, fingerprint, tracks);
    // The level is already chosen, so there is nothing left to measure. Status 0 lets a script
    // that repeats the rounds run this step once more without harm.
    if (state && state->level)
    {
        printChosen (plan, stateFile, *state->level);
        return 0;
    }
    ShardMeasurement m;
    m.fingerprint = fingerprint;
    m.shard = plan.shard->index;
    m.shards = plan.shard->count;
    // Without a usable state each shard works out the first round by itself from the same inputs
    // and options. The state file is only read in this function; the result goes to a file of the
    // shard's own, so shards do not write over one another.
    m.round = state ? state->next : firstRound (plan);
    for (const auto& job : plan.jobs)
    {
        TrackRound track;
        if (m.round.input)
            track.input = measureTrackInput (job);
        // The entries are keyed by the step number k, not by the level in dB; albumLevelAt turns
        // one into the other. Whole numbers can be looked up exactly where decibel values might
        // differ by rounding.
        for (const int k : m.round.steps)
            track.steps[k] = measureTrack (job, plan.settings, albumLevelAt (k));
        // trackNames, tracks and trackHashes run side by side: entry i of each belongs to job i of
        // the shard. combineShards reads them with one index, so all three must be filled in the
        // order of plan.jobs.
        m.trackNames.push_back (job.input.getFileName().toStdString());
        m.tracks.push_back (std::move (track));
    }
    for (const auto& track : tracks)
        m.trackHashes.push_back (track.second);
    const auto file = shardMeasurementFile (stateFile, m.shard, m.shards);
    writeShardMeasurement (file, m);
    printRound (plan, file, m.round, "shard " + std::to_string (m.shard) + " of " + std::to_string (m.shards) + " measured");
    return 0;
}

// measure --album-state FILE --combine N: the N shards' measurements of the round taken
// together; the state then holds the level, or asks for another round.
int combineShards (const RenderPlan& plan, const juce::File& stateFile, const std::string& fingerprint, int shards)
{
    // The shards' measurements there are, and the contents of the tracks they measured:
    // this step reads no track, so a track changed since the state's rounds began shows
    // in the hashes its shard measured.
    std::vector<std::optional<ShardMeasurement>> measured (static_cast<size_t> (shards));
    std::vector<std::pair<size_t, std::string>> measuredContents;
    for (int k = 1; k <= shards; ++k)
    {
        // A shard without a file is passed over for now. If the state already holds the level it
        // does not matter, and if it does not, the loop further down names the shard that is
        // missing.
        const auto file = shardMeasurementFile (stateFile, k, shards);
        if (! file.existsAsFile())
            continue;
        auto& m = measured[static_cast<size_t> (k - 1)];
        m = readShardMeasurement (file);
        // Hashes from a file with other settings or another shard count would be put at the wrong
        // places, so only matching files count. The place is worked out as in hashTracks: entry 1
        // of shard 2 of 3 is track 1 + 1 * 3 = 4.
        if (m->fingerprint == fingerprint && m->shard == k && m->shards == shards)
            for (size_t i = 0; i < m->trackHashes.size(); ++i)
                measuredContents.emplace_back (static_cast<size_t> (k - 1) + i * static_cast<size_t> (shards), m->trackHashes[i]);
    }
    bool startedOver = false;
    auto state = AlbumState {};
    if (stateFile.exists())
    {
        // An existing file with no usable state means that --force has dropped it; without
        // --force, workingState throws. A file that does not exist at all is an ordinary first
        // round and not a restart.
        if (auto working = workingState (plan, stateFile, fingerprint, measuredContents))
            state = std::move (*working);
        else
            startedOver = true;
    }
    if (state.level)
    {
        printChosen (plan, stateFile, *state.level);
        return 0;
    }
    // An empty fingerprint marks a state made just now, either for the first combine or after a
    // restart. It gets the settings it stands for and the round its shards should have measured.
    if (state.fingerprint.empty())
    {
        state.fingerprint = fingerprint;
        state.next = firstRound (plan);
    }
    // Started over: the shards measure the first round again, unless each one already
    // has (as a shard does that finds the state does not hold for its tracks).
    const auto ofThisRound = [&] (const std::optional<ShardMeasurement>& m) { return m && m->fingerprint == fingerprint && m->round == state.next; };
    // After a restart the measurements may still be usable: when each shard is there with this
    // fingerprint and for this round, the function goes on and combines them at once. A single
    // missing or unsuitable one sends all the shards back to measure.
    if (startedOver && ! std::all_of (measured.begin(), measured.end(), ofThisRound))
    {
        // The new state is written before the old measurements are deleted. If the writing fails,
        // the exception leaves them in place.
        writeAlbumState (stateFile, state, true);
        for (int k = 1; k <= shards; ++k)
            shardMeasurementFile (stateFile, k, shards).deleteFile();
        printRound (plan, stateFile, state.next, "started over: measure the shards again");
        return anotherRound;
    }
    // Indexed by place in the whole album, so the result does not depend on how the tracks were
    // divided among the shards.
    std::vector<TrackRound> tracks (plan.allJobs.size());
    std::vector<std::string> contents (plan.allJobs.size());
    std::vector<juce::File> files;
    for (int k = 1; k <= shards; ++k)
    {
        const auto file = shardMeasurementFile (stateFile, k, shards);
        if (! measured[static_cast<size_t> (k - 1)])
            throw Failure (pathOf (file) + ": shard " + std::to_string (k) + " of " + std::to_string (shards) + " has not been measured (measure --album-state "
                           + pathOf (stateFile) + " --shard " + std::to_string (k) + "/" + std::to_string (shards) + ")");
        // Each file has to pass every check below before the state is touched. A combine refused
        // here leaves the state and the measurement files as they were, and can be run again once
        // the named shard has been measured.
        auto& m = *measured[static_cast<size_t> (k - 1)];
        if (m.fingerprint != fingerprint)
            throw Failure (pathOf (file) + ": measured with other inputs or settings");
        if (m.shard != k || m.shards != shards)
            throw Failure (pathOf (file) + ": not shard " + std::to_string (k) + " of " + std::to_string (shards));
        if (! (m.round == state.next))
            throw Failure (pathOf (file) + ": measured for another round (" + roundText (m.round) + ", not " + roundText (state.next) + "); measure it again");
        // Works out again which tracks this shard should have had. Comparing the count first makes
        // sure that the loop below does not read past the end of m.tracks.
        const auto mine = shardOf (plan.allJobs, { k, shards });
        if (m.tracks.size() != mine.size())
            throw Failure (pathOf (file) + ": measured other tracks");
        for (size_t i = 0; i < mine.size(); ++i)
        {
            if (m.trackNames[i] != mine[i].input.getFileName().toStdString())
                throw Failure (pathOf (file) + ": measured other tracks");
            // With 5 tracks and 2 shards, shard 1 fills the places 0, 2 and 4 and shard 2 the
            // places 1 and 3, so each place is filled once. This relies on shardOf dealing the
            // files out in turn.
            const auto at = static_cast<size_t> (k - 1) + i * static_cast<size_t> (shards);
            tracks[at] = std::move (m.tracks[i]);
            contents[at] = m.trackHashes[i];
        }
        files.push_back (file);
    }
    // The contents are recorded with the first round only. In later rounds the hashes measured by
    // the shards have already been compared with them, through workingState above.
    if (state.inputs.empty())
        state.inputs = std::move (contents);
    // The round's figures must be added before the search is asked to go on. It answers with the
    // level once it has enough, or else with the next round to measure.
    addAlbumRound (state.search, state.next, tracks);
    auto step = advanceAlbumSearch (plan.allJobs, plan.settings, state.search);
    const bool chosen = std::holds_alternative<LevelChoice> (step);
    if (chosen)
        state.level = std::get<LevelChoice> (step);
    else
        state.next = std::get<AlbumRound> (step);
    // Saved before the measurement files are removed, so a failed write leaves them there to be
    // combined again. Overwriting is switched on regardless of --force, because each round
    // replaces the state of the one before.
    writeAlbumState (stateFile, state, true);
    for (const auto& file : files)
        file.deleteFile();
    if (chosen)
    {
        printChosen (plan, stateFile, *state.level);
        return 0;
    }
    printRound (plan, stateFile, state.next, "measure the shards again");
    return anotherRound;
}

int runAlbumMeasure (Arguments& args)
{
    std::optional<int> combine;
    // Taken before the other arguments are parsed, so it is already gone when parseRenderArguments
    // reads the rest. The upper limit 1 << 20 is 1048576 shards.
    if (const auto shards = args.takeValue ("--combine"))
        combine = parseInteger ("--combine", *shards, 1, 1 << 20);
    auto plan = parseRenderArguments (args);
    if (! plan.settings.album || ! (plan.settings.targetLufs || plan.settings.matchLoudness))
        throw Failure ("measure --album-state chooses an album's level: give the render's options with --album and --target-lufs or --match-loudness",
                       usageError);
    if (plan.readsStandardInput)
        throw Failure ("an album's level comes from every track: give them all, as files", usageError);
    if (combine && plan.shard)
        throw Failure ("--combine takes every shard's measurement together; give it without --shard", usageError);
    // The preset's contents are dropped; the call is there so that a failure to read it comes up
    // before any track is measured.
    if (plan.settings.parameters.preset)
        readPreset (*plan.settings.parameters.preset);
    for (const auto& job : plan.jobs)
        checkJob (job, plan.settings);
    // Here the option names the file to write, while in a render it names one to read the level
    // from. It is copied out and then cleared in the plan. runMeasure comes here only when
    // --album-state was given.
    const auto stateFile = *plan.albumState;
    plan.albumState.reset();
    // Built from the whole album, even for one shard, and from the same two values as in
    // runRender. That is what lets the shards, the combine step and the later renders recognise
    // one another's files.
    const auto fingerprint = albumFingerprint (plan.allJobs, plan.settings);
    if (plan.shard)
        return measureShard (plan, stateFile, fingerprint);
    if (combine)
        return combineShards (plan, stateFile, fingerprint, *combine);

    AlbumState state;
    // With no shard given, the places run 0, 1, 2 and so on, so appending the hashes in turn keeps
    // them in the order of the album.
    for (auto& track : hashTracks (plan))
        state.inputs.push_back (std::move (track.second));
    const auto level = chooseAlbumLevel (plan.jobs, plan.settings);
    state.fingerprint = fingerprint;
    state.level = level;
    // Passes on --force for an existing file, unlike combineShards, which replaces the state in
    // every round.
    writeAlbumState (stateFile, state, plan.settings.force);
    printChosen (plan, stateFile, level);
    return 0;
}

int runMeasure (Arguments& args)
{
    if (wantsHelp (args))
        return std::fputs (measureHelp, stdout), 0;
    // has only looks and takes nothing, so --album-state is still among the arguments when
    // parseRenderArguments needs its value.
    if (args.has ("--album-state"))
        return runAlbumMeasure (args);
    const bool json = args.takeFlag ("--json");
    // Options are taken before the names, and expectNothingElse comes last, so an option that
    // measure does not know is refused instead of ignored.
    const auto inputs = args.takePositionals();
    args.expectNothingElse();
    if (inputs.empty())
        throw Failure ("measure needs at least one input file", usageError);
    // "-" is standard input, as for render: copied once, then measured as a file.
    if (std::count (inputs.begin(), inputs.end(), "-") > 1)
        throw Failure ("standard input (-) can be read only once", usageError);
    std::unique_ptr<AtomicOutputFile> standardInput;
    if (std::find (inputs.begin(), inputs.end(), "-") != inputs.end())
    {
        if (missingStreams.input)
            throw Failure ("standard input is closed: there is nothing to read as -");
        // measure has no output folder to put the copy beside, so it uses the temporary folder.
        // standardInput is declared outside this block because the loop below reads the file.
        standardInput = copyStandardInput (juce::File::getSpecialLocation (juce::File::tempDirectory));
    }

    juce::Array<juce::var> reports;
    for (const auto& name : inputs)
    {
        // Only the exact name "-" stands for standard input; a file that is really called that can
        // be given as ./- instead.
        const auto measurement = name == "-" ? measureFile (standardInput->temporaryFile(), standardInputName)
                                             : measureFile (fileFromArgument (name), displayName (juce::String (name)));
        // Text is printed as soon as each file is measured, while JSON has to wait for the whole
        // list. An exception in the middle therefore leaves the text of the earlier files on the
        // screen, but no JSON.
        if (json)
            reports.add (toJson (measurement));
        else
            std::cout << describe (measurement);
    }
    if (json)
        std::cout << plumpifier::compat::jsonText (juce::var (reports), false) << "\n";
    return 0;
}

// curve and snapshot: parameter options in, one PNG out.
int runPicture (Arguments& args, const char* command, const char* help, juce::Image (*draw) (const ParameterOptions&))
{
    // help must be a format with a single %s, and draw is the function that turns the settings
    // into a picture: plotCurve for curve, snapshotEditor for snapshot. command serves only to
    // word the error message.
    if (wantsHelp (args))
        return printHelp (help), 0;
    const auto options = takeParameterOptions (args);
    const auto out = takeOut (args);
    const bool force = args.takeFlag ("--force");
    args.expectNothingElse();
    // Tested after expectNothingElse, so a mistyped option is reported first and not hidden behind
    // the message about the missing output.
    if (! out)
        throw Failure (std::string (command) + " needs an output: -o FILE.png", usageError);
    // The picture is finished before writePng is entered, so an exception while drawing leaves an
    // existing file untouched.
    writePng (draw (options), fileFromArgument (*out), force);
    return 0;
}

int runPreset (Arguments& args)
{
    if (wantsHelp (args))
        return printHelp (presetHelp), 0;
    const auto options = takeParameterOptions (args);
    const bool force = args.takeFlag ("--force");
    const auto positionals = args.takePositionals();
    args.expectNothingElse();

    // The action word is an ordinary positional, because main removes only the command itself.
    // Exactly two are accepted: the action and the file.
    if (positionals.size() != 2 || (positionals[0] != "save" && positionals[0] != "show"))
        throw Failure ("usage: plumpifier preset save FILE [options] | preset show FILE", usageError);

    const auto file = fileFromArgument (positionals[1]);
    PlumpifierAudioProcessor processor;

    if (positionals[0] == "show")
    {
        const auto blob = readPreset (file);
        // The blob is loaded by the same call a host uses, so what is printed is what the plug-in
        // makes of the file and not a separate reading of it.
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        for (const auto& parameter : plumpifier::engine::parameters)
        {
            // Each id in engine::parameters must exist in the processor, since getParameter
            // returns null for an unknown one and the result is used directly. getValue gives the
            // normalised value from 0 to 1, which getText turns into the parameter's own text.
            auto* param = processor.apvts.getParameter (parameter.id);
            std::cout << parameter.id << " " << param->getText (param->getValue(), 0).toLowerCase() << "\n";
        }
        return 0;
    }

    // The options are applied to a fresh processor, whose state is then taken the way a host takes
    // it when it saves a project.
    applyParameterOptions (processor, options);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    writeFileAtomically (file, blob.getData(), blob.getSize(), force);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The list starts with the command: the program's own name is not in it, so all[0] is already
    // what the user typed first.
    auto all = plumpifier::platform::commandLineArguments (argc, argv);

    // Running without a command is a mistake, so the help goes to standard error with the usage
    // status. Asked for by name, the same text goes to standard output with status 0.
    if (all.empty())
    {
        std::fputs (mainHelp, stderr);
        return usageError;
    }
    if (all[0] == "--help" || all[0] == "-h" || all[0] == "help")
        return std::fputs (mainHelp, stdout), 0;
    // Answered before the streams, the interrupt handling and JUCE are set up, none of which these
    // short replies need.
    if (all[0] == "--version" || all[0] == "-V")
    {
        // The kernel shows which instruction set this build and CPU render with.
        std::printf ("%s (JUCE %d.%d.%d, %s kernel)\n", toolVersion().c_str(), JUCE_MAJOR_VERSION, JUCE_MINOR_VERSION, JUCE_BUILDNUMBER,
                     plumpifier::dsp::bestKernel().name);
        return 0;
    }

    // Comes before the program opens files of its own. On POSIX systems a new file gets the lowest
    // free descriptor, so with standard output closed an audio file could receive that number, and
    // the report would be written into it.
    missingStreams = plumpifier::platform::fillMissingStandardStreams();
    removeTemporaryFilesOnInterrupt();
    useBinaryStandardStreams();
    // Keeps JUCE running until main returns. It is declared before the commands run, so the
    // processors, images and files they create are gone before JUCE is shut down.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const std::string command = all[0];
    Arguments args ({ all.begin() + 1, all.end() });

    // Catching here also makes sure that the stack is unwound, so objects such as the temporary
    // copy of standard input run their destructors. Without a handler, C++ leaves it open whether
    // that happens.
    try
    {
        if (command == "render")
            return runRender (args);
        if (command == "measure")
            return runMeasure (args);
        if (command == "curve")
            return runPicture (args, "curve", curveHelp, plotCurve);
        if (command == "preset")
            return runPreset (args);
        if (command == "snapshot")
            return runPicture (args, "snapshot", snapshotHelp, snapshotEditor);
        // Thrown rather than printed, so an unknown command ends through the same handler as other
        // usage errors and gets their status.
        throw Failure ("unknown command '" + command + "' (see plumpifier --help)", usageError);
    }
    catch (const Failure& failure)
    {
        std::cerr << "plumpifier: error: " << failure.what() << "\n";
        // A Failure brings its own exit status, such as usageError, while other exceptions end
        // with 1. Failures of single files in a render do not get this far: renderAll turns them
        // into outcomes.
        return failure.code;
    }
    catch (const std::exception& e)
    {
        std::cerr << "plumpifier: error: " << e.what() << "\n";
        return 1;
    }
}
