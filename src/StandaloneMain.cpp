// The standalone app's entry point on Linux: the framework's app, after the options a
// terminal user tries first. Those print and exit without opening a window or a device.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstring>

// The framework's standalone app, which its client defines.
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
void printHelp()
{
    std::printf ("Usage: Plumpifier [OPTION]\n"
                 "\n"
                 "The Plumpifier effect as an app: an audio device's input through the effect to its\n"
                 "output, in the plug-in's own window. The window's Options button chooses the device:\n"
                 "ALSA, or JACK while a JACK server (or PipeWire's JACK) runs.\n"
                 "\n"
                 "Options (each prints and exits, without opening the window):\n"
                 "  -h, --help          this help\n"
                 "      --version       the version\n"
                 "      --list-devices  the audio device types and each one's devices\n"
                 "\n"
                 "Files are rendered by the command-line tool, plumpifier (plumpifier --help).\n");
}

void printNames (const char* kind, const juce::StringArray& names)
{
    for (const auto& name : names)
        std::printf ("  %s: %s\n", kind, name.toRawUTF8());
}

// The framework object is declared before the device manager, so it is set up first and destroyed
// last, when the manager and its device types are already gone.
int listDevices()
{
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::AudioDeviceManager devices;
    for (auto* type : devices.getAvailableDeviceTypes())
    {
        // A device type knows its names only after a scan, so this has to come before both
        // getDeviceNames calls. Their argument asks for inputs when true and outputs when false.
        type->scanForDevices();
        std::printf ("%s\n", type->getTypeName().toRawUTF8());
        printNames ("output", type->getDeviceNames (false));
        printNames ("input", type->getDeviceNames (true));
    }
    return 0;
}
} // namespace

// Arguments are taken from left to right and the first option decides: "--version --foo" prints
// the version and returns 0, "--foo --version" returns 2. An argument that does not start with a
// dash, an empty one included, is skipped here and goes on to the framework with the rest.
int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        const char* option = argv[i];
        if (std::strcmp (option, "--help") == 0 || std::strcmp (option, "-h") == 0)
        {
            printHelp();
            return 0;
        }
        if (std::strcmp (option, "--version") == 0)
        {
            std::printf ("Plumpifier %s\n", JucePlugin_VersionString);
            return 0;
        }
        if (std::strcmp (option, "--list-devices") == 0)
            return listDevices();
        if (option[0] == '-')
        {
            std::fprintf (stderr, "Plumpifier: unknown option '%s' (Plumpifier --help lists them)\n", option);
            return 2;
        }
    }

    // The framework's main makes the app through this function pointer, so it must be set before
    // the call. The cast only adds const, which C++ does not do implicitly for a char**.
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
