// plumpifier: renders audio files through the plug-in's own processor, and plots,
// presets and snapshots from the command line.

#include "AudioInput.h"
#include "CommandLine.h"
#include "Pictures.h"
#include "Render.h"
#include "SafeFiles.h"

#include "src/ParameterIds.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <variant>
#include <unistd.h>

namespace
{
using namespace cli;

// Printed with fputs, not printf, so a percent sign here would need no doubling, unlike in the
// help texts below.
const char* const mainHelp =
    "usage: plumpifier COMMAND [options]\n"
    "\n"
    "Makes audio louder and denser with the Plumpifier effect.\n"
    "\n"
    "commands:\n"
    "  render IN... -o OUT      render audio files through the effect\n"
    "  curve -o FILE.png        plot the transfer curve for some settings\n"
    "  preset save FILE         write a preset (a state the plug-in loads)\n"
    "  preset show FILE         print the five values a preset holds\n"
    "  snapshot -o FILE.png     draw the plug-in's window for some settings\n"
    "\n"
    "  plumpifier COMMAND --help   options of one command\n"
    "  plumpifier --version\n";

// A printf format with two %s: runRender fills the first with readableFormatsHelp and the second
// with the parameter options, in that order. A literal percent sign must be written twice.
const char* const renderHelp =
    "usage: plumpifier render IN... -o OUT [options]\n"
    "\n"
    "Renders audio files (mono or stereo) through the effect, at the file's own sample\n"
    "rate, and reports sample peak, loudness (EBU R 128), loudness range and crest\n"
    "factor before and after. With several inputs OUT is a folder and the files render\n"
    "in parallel. An output is written whole or not at all; an input is never written.\n"
    "\n"
    "%s"
    "\n"
    "  -o, --out OUT   output file (.wav, .aiff or .flac) or, ending in /, a folder\n"
    "%s"
    "  --block N       samples per processing block, 1 to 65536 (default 512)\n"
    "  --bits B        16, 24 or 32 (32 is float; default 32 for WAV, 24 for AIFF and FLAC)\n"
    "  --json          print the report as JSON\n"
    "  --force         overwrite existing outputs\n"
    "  --              end of options: every argument after it is an input\n";

// This text and the two after it go through printHelp as printf formats, so each must hold exactly
// one %s, where the parameter options go.
const char* const curveHelp =
    "usage: plumpifier curve -o FILE.png [options]\n\nPlots output against input for the given settings.\n\n"
    "  -o, --out FILE  the PNG to write\n%s  --force         overwrite an existing file\n";

const char* const presetHelp =
    "usage: plumpifier preset save FILE [options]\n"
    "       plumpifier preset show FILE\n\n"
    "save writes the state blob the plug-in itself saves, so a host can load it;\n"
    "show prints one 'id value' line per parameter.\n\n%s  --force         overwrite an existing file\n";

const char* const snapshotHelp =
    "usage: plumpifier snapshot -o FILE.png [options]\n\nDraws the plug-in's window, off-screen, at the given settings.\n\n"
    "  -o, --out FILE  the PNG to write\n%s  --force         overwrite an existing file\n";

// Takes both spellings before combining them, so that neither is left among the arguments when
// both are given. Each command calls this first, so help works even when required arguments are
// absent.
bool wantsHelp (Arguments& args)
{
    const bool h = args.takeFlag ("-h");
    return args.takeFlag ("--help") || h;
}

void printHelp (const char* format)
{
    std::printf (format, parameterOptionsHelp().c_str());
}



// Redraws one line on standard error by returning the cursor to its start. It has no lock of its
// own: calls to update must not overlap.
class ProgressBar
{
public:
    explicit ProgressBar (bool wanted) : enabled (wanted && isatty (STDERR_FILENO)) {}
    ~ProgressBar() { clear(); }

    // The fraction must lie between 0 and 1, because the bar's two parts are computed as unsigned
    // lengths that add up to 30.
    void update (const std::string& name, double fraction)
    {
        if (! enabled)
            return;
        const int percent = static_cast<int> (fraction * 100.0);
        // Progress may arrive far more often than the picture changes, so only a new whole percent
        // is drawn. Starting from -1 lets 0% appear too.
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        shown = true;
        // Rounds down: 50% fills 15 of 30 places and 99% fills 29, so the bar is full only at
        // 100%.
        const int filled = percent * 30 / 100;
        // The name is padded or cut to 20 bytes, which keeps the line at 58 characters, within the
        // 60 blanks that clear writes over it.
        std::fprintf (stderr, "\r%-20.20s [%s%s] %3d%%", name.c_str(), std::string (static_cast<size_t> (filled), '#').c_str(),
                      std::string (static_cast<size_t> (30 - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    }

    void clear()
    {
        if (shown)
            std::fprintf (stderr, "\r%60s\r", "");
        shown = false;
    }

private:
    bool enabled, shown = false;
    int lastPercent = -1;
};

// Renders every job, in parallel; a failed file is an error message, not an exception.
std::vector<std::variant<RenderResult, std::string>> renderAll (const RenderPlan& plan)
{
    const auto& jobs = plan.jobs;
    // One slot per job, sized before any thread starts. Each worker writes only the slot of the
    // index it drew, so the results need no lock and keep the order of the inputs.
    std::vector<std::variant<RenderResult, std::string>> outcomes (jobs.size());
    std::atomic<size_t> next { 0 };
    std::mutex progressLock;
    // Shown for a single job only, as parallel files would overwrite each other's line. Its
    // destructor wipes the line on return, before report prints anything.
    ProgressBar progress (jobs.size() == 1);

    auto worker = [&]
    {
        // The atomic increment gives each index to one worker. Every worker also draws one index
        // past the end before it stops: 3 jobs on 2 threads leave next at 5.
        for (size_t i = next++; i < jobs.size(); i = next++)
        {
            // An exception that left a thread's function would end the whole program; caught here,
            // it costs only this file.
            try
            {
                const auto name = jobs[i].input.getFileName().toStdString();
                outcomes[i] = renderFile (jobs[i], plan.settings, [&] (double fraction)
                                          {
                                              const std::lock_guard<std::mutex> lock (progressLock);
                                              progress.update (name, fraction);
                                          });
            }
            catch (const std::exception& e)
            {
                outcomes[i] = std::string (e.what());
            }
        }
    };

    // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1. On 8
    // cores, 3 jobs get 3 threads and 20 jobs get 8.
    const size_t threads = std::min<size_t> (jobs.size(), std::max (1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too; a single job starts no extra
    // thread.
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back (worker);
    worker();
    // The workers use this function's locals by reference, so all must finish before it returns.
    for (auto& t : pool)
        t.join();
    return outcomes;
}

// Errors and warnings go to standard error, leaving standard output to the reports alone. One
// failed file makes the exit code 1, but the others are still reported.
int report (const RenderPlan& plan, const std::vector<std::variant<RenderResult, std::string>>& outcomes)
{
    juce::Array<juce::var> reports;
    int failures = 0;
    for (size_t i = 0; i < outcomes.size(); ++i)
    {
        if (const auto* error = std::get_if<std::string> (&outcomes[i]))
        {
            std::cerr << "plumpifier: error: " << *error << "\n";
            ++failures;
            continue;
        }
        const auto& result = std::get<RenderResult> (outcomes[i]);
        for (const auto& warning : warningsFor (result))
            std::cerr << "plumpifier: warning: " << warning << "\n";
        if (plan.json)
            reports.add (toJson (result));
        else
            std::cout << describe (result) << (i + 1 < outcomes.size() ? "\n" : "");
    }
    // Printed once as a single array, even if every file failed; failed files have no entry in it.
    if (plan.json)
        std::cout << juce::JSON::toString (juce::var (reports), false) << "\n";
    return failures == 0 ? 0 : 1;
}

int runRender (Arguments& args)
{
    if (wantsHelp (args))
        return std::printf (renderHelp, readableFormatsHelp, parameterOptionsHelp().c_str()), 0;

    const auto plan = parseRenderArguments (args);
    // Checked before the folder is made, so a plan refused here leaves no new folder behind.
    checkRenderPlan (plan);
    if (plan.folderToCreate && ! plan.folderToCreate->createDirectory())
        throw Failure ("cannot create the folder " + pathOf (*plan.folderToCreate));
    return report (plan, renderAll (plan));
}

// curve and snapshot: parameter options in, one PNG out.
int runPicture (Arguments& args, const char* command, const char* help, juce::Image (*draw) (const ParameterOptions&))
{
    if (wantsHelp (args))
        return printHelp (help), 0;
    const auto options = takeParameterOptions (args);
    const auto out = takeOut (args);
    const bool force = args.takeFlag ("--force");
    // Whatever has not been taken by now is unknown to the command, so this must follow every
    // take.
    args.expectNothingElse();
    if (! out)
        throw Failure (std::string (command) + " needs an output: -o FILE.png", usageError);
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

    // The count is tested first, which keeps the two indexed reads within the list.
    if (positionals.size() != 2 || (positionals[0] != "save" && positionals[0] != "show"))
        throw Failure ("usage: plumpifier preset save FILE [options] | preset show FILE", usageError);

    const auto file = fileFromArgument (positionals[1]);
    PlumpifierAudioProcessor processor;

    if (positionals[0] == "show")
    {
        const auto blob = readPreset (file);
        processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        for (const char* id : { ParameterIds::input, ParameterIds::effect, ParameterIds::curve, ParameterIds::clip, ParameterIds::output })
        {
            // getValue gives the normalised value, 0 to 1; getText turns it into the parameter's
            // display text, with 0 setting no length limit.
            auto* param = processor.apvts.getParameter (id);
            std::cout << id << " " << param->getText (param->getValue(), 0).toLowerCase() << "\n";
        }
        return 0;
    }

    // Parameters that no option names keep the values a new processor starts with, and are saved
    // as well.
    applyParameterOptions (processor, options);
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    writeFileAtomically (file, blob.getData(), blob.getSize(), force);
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> all (argv + 1, argv + argc);

    // A missing command is an error, so the help goes to standard error; help that was asked for
    // goes to standard output with code 0.
    if (all.empty())
    {
        std::fputs (mainHelp, stderr);
        return usageError;
    }
    if (all[0] == "--help" || all[0] == "-h" || all[0] == "help")
        return std::fputs (mainHelp, stdout), 0;
    if (all[0] == "--version")
    {
        std::printf ("plumpifier %s (JUCE %d.%d.%d)\n", JucePlugin_VersionString, JUCE_MAJOR_VERSION, JUCE_MINOR_VERSION, JUCE_BUILDNUMBER);
        return 0;
    }

    // Set up before any command runs, and so before one can create a temporary file.
    removeTemporaryFilesOnInterrupt();
    // Must outlive the processors and images the commands create, so it stays in scope until main
    // returns.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const std::string command = all[0];
    Arguments args ({ all.begin() + 1, all.end() });

    try
    {
        if (command == "render")
            return runRender (args);
        if (command == "curve")
            return runPicture (args, "curve", curveHelp, plotCurve);
        if (command == "preset")
            return runPreset (args);
        if (command == "snapshot")
            return runPicture (args, "snapshot", snapshotHelp, snapshotEditor);
        throw Failure ("unknown command '" + command + "' (see plumpifier --help)", usageError);
    }
    catch (const Failure& failure)
    {
        // Caught ahead of the general handler so that a Failure keeps its own exit code, such as
        // usageError. Errors of single files in a render don't arrive here; renderAll has already
        // turned them into messages.
        std::cerr << "plumpifier: error: " << failure.what() << "\n";
        return failure.code;
    }
    catch (const std::exception& e)
    {
        std::cerr << "plumpifier: error: " << e.what() << "\n";
        return 1;
    }
}
