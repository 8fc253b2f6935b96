// plumpifier: renders audio files through the plug-in's own processor, and plots,
// presets and snapshots from the command line.

#include "CommandLine.h"
#include "Pictures.h"
#include "Render.h"

#include "src/ParameterIds.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
using namespace cli;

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

const char* const renderHelp =
    "usage: plumpifier render IN... -o OUT [options]\n"
    "\n"
    "Renders WAV, AIFF or FLAC files (mono or stereo) through the effect, at the file's\n"
    "own sample rate, and reports sample peak, loudness (EBU R 128), loudness range and\n"
    "crest factor before and after. With several inputs OUT is a folder and the files\n"
    "render in parallel.\n"
    "\n"
    "  -o, --out OUT   output file (.wav, .aiff or .flac) or, for several inputs, folder\n"
    "%s"
    "  --block N       samples per processing block, 1 to 65536 (default 512)\n"
    "  --bits B        16, 24 or 32 (32 is float; default 32 for WAV, 24 for AIFF and FLAC)\n"
    "  --json          print the report as JSON\n"
    "  --force         overwrite existing outputs\n";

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

bool wantsHelp (Arguments& args)
{
    const bool h = args.takeFlag ("-h");
    return args.takeFlag ("--help") || h;
}

void printHelp (const char* format)
{
    std::printf (format, parameterOptionsHelp());
}

juce::File fileFromArgument (const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
}

std::optional<std::string> takeOut (Arguments& args)
{
    auto out = args.takeValue ("--out");
    if (auto shortOut = args.takeValue ("-o"))
        out = shortOut;
    return out;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    auto resolve = [] (const juce::File& f) { return f.isSymbolicLink() ? f.getLinkedTarget() : f; };
    return resolve (a) == resolve (b);
}

class ProgressBar
{
public:
    explicit ProgressBar (bool wanted) : enabled (wanted && isatty (STDERR_FILENO)) {}
    ~ProgressBar()
    {
        if (shown)
            std::fprintf (stderr, "\r%60s\r", "");
    }

    void update (const std::string& name, double fraction)
    {
        if (! enabled)
            return;
        const int percent = static_cast<int> (fraction * 100.0);
        if (percent == lastPercent)
            return;
        lastPercent = percent;
        shown = true;
        const int filled = percent * 30 / 100;
        std::fprintf (stderr, "\r%-20.20s [%s%s] %3d%%", name.c_str(), std::string (static_cast<size_t> (filled), '#').c_str(),
                      std::string (static_cast<size_t> (30 - filled), ' ').c_str(), percent);
        std::fflush (stderr);
    }

private:
    bool enabled, shown = false;
    int lastPercent = -1;
};

int runRender (Arguments& args)
{
    if (wantsHelp (args))
        return printHelp (renderHelp), 0;

    RenderSettings settings;
    settings.parameters = takeParameterOptions (args);
    const auto out = takeOut (args);
    if (const auto block = args.takeValue ("--block"))
        settings.blockSize = parseInteger ("--block", *block, 1, 65536);
    if (const auto bits = args.takeValue ("--bits"))
    {
        settings.bits = parseInteger ("--bits", *bits, 16, 32);
        if (*settings.bits != 16 && *settings.bits != 24 && *settings.bits != 32)
            throw Failure ("--bits must be 16, 24 or 32", usageError);
    }
    const bool json = args.takeFlag ("--json");
    settings.force = args.takeFlag ("--force");
    const auto inputNames = args.takePositionals();
    args.expectNothingElse();

    if (inputNames.empty())
        throw Failure ("render needs at least one input file (see --help)", usageError);
    if (! out)
        throw Failure ("render needs an output: -o OUT", usageError);

    // A bad preset is reported before any work starts.
    if (settings.parameters.preset)
        readPreset (*settings.parameters.preset);

    std::vector<juce::File> inputs;
    for (const auto& name : inputNames)
        inputs.push_back (fileFromArgument (name));

    const auto outFile = fileFromArgument (*out);
    std::vector<juce::File> outputs;

    if (inputs.size() == 1 && ! outFile.isDirectory())
    {
        outputs.push_back (outFile);
    }
    else
    {
        if (outFile.existsAsFile())
            throw Failure ("with several inputs the output must be a folder, and " + outFile.getFullPathName().toStdString() + " is a file",
                           usageError);
        if (! outFile.isDirectory() && ! outFile.createDirectory())
            throw Failure ("cannot create the folder " + outFile.getFullPathName().toStdString());
        for (const auto& in : inputs)
        {
            auto target = outFile.getChildFile (in.getFileNameWithoutExtension() + ".wav");
            for (const auto& earlier : outputs)
                if (earlier == target)
                    throw Failure ("two inputs would both render to " + target.getFullPathName().toStdString(), usageError);
            outputs.push_back (target);
        }
    }

    for (const auto& output : outputs)
    {
        checkOutputFormat (output, settings.bits);
        for (const auto& input : inputs)
            if (sameFile (input, output))
                throw Failure ("the output " + output.getFullPathName().toStdString() + " is also an input; refusing to overwrite it",
                               usageError);
    }

    std::vector<std::optional<RenderResult>> results (inputs.size());
    std::vector<std::string> errors (inputs.size());
    std::atomic<size_t> next { 0 };
    std::mutex progressLock;
    ProgressBar progress (inputs.size() == 1);

    auto worker = [&]
    {
        for (size_t i = next++; i < inputs.size(); i = next++)
        {
            try
            {
                const auto name = inputs[i].getFileName().toStdString();
                results[i] = renderFile (inputs[i], outputs[i], settings, [&] (double fraction)
                                         {
                                             const std::lock_guard<std::mutex> lock (progressLock);
                                             progress.update (name, fraction);
                                         });
            }
            catch (const std::exception& e)
            {
                errors[i] = e.what();
            }
        }
    };

    const size_t threads = std::min<size_t> (inputs.size(), std::max (1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back (worker);
    worker();
    for (auto& t : pool)
        t.join();

    juce::Array<juce::var> reports;
    int failures = 0;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        if (! errors[i].empty())
        {
            std::cerr << "plumpifier: error: " << errors[i] << "\n";
            ++failures;
            continue;
        }
        if (json)
            reports.add (toJson (*results[i]));
        else
            std::cout << describe (*results[i]) << (i + 1 < inputs.size() ? "\n" : "");
    }
    if (json)
        std::cout << juce::JSON::toString (juce::var (reports), false) << "\n";
    return failures == 0 ? 0 : 1;
}

// curve and snapshot: parameter options in, one PNG out.
int runPicture (Arguments& args, const char* command, const char* help, juce::Image (*draw) (const ParameterOptions&))
{
    if (wantsHelp (args))
        return printHelp (help), 0;
    const auto options = takeParameterOptions (args);
    const auto out = takeOut (args);
    const bool force = args.takeFlag ("--force");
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
            auto* param = processor.apvts.getParameter (id);
            std::cout << id << " " << param->getText (param->getValue(), 0).toLowerCase() << "\n";
        }
        return 0;
    }

    applyParameterOptions (processor, options);
    if (file.exists() && ! force)
        throw Failure (file.getFullPathName().toStdString() + " exists; use --force to overwrite it");
    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    juce::TemporaryFile temporary (file);
    if (! temporary.getFile().replaceWithData (blob.getData(), blob.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
        throw Failure ("cannot write " + file.getFullPathName().toStdString());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> all (argv + 1, argv + argc);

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
        std::cerr << "plumpifier: error: " << failure.what() << "\n";
        return failure.code;
    }
    catch (const std::exception& e)
    {
        std::cerr << "plumpifier: error: " << e.what() << "\n";
        return 1;
    }
}
