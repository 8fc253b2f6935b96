// Writes the LV2 bundle's data files into the folder given, from the processor itself.
// Run by the build after the plug-in's binary is linked.

#include "src/lv2/Lv2Turtle.h"
#include "src/PluginProcessor.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: " << argv[0] << " BUNDLE_FOLDER BINARY_NAME\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PlumpifierAudioProcessor processor;
    const auto data = plumpifier::lv2::describeBundle (processor, argv[2]);
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    for (const auto& [name, text] : { std::pair { "manifest.ttl", data.manifest }, std::pair { "dsp.ttl", data.dsp }, std::pair { "ui.ttl", data.ui } })
    {
        if (! bundle.getChildFile (name).replaceWithText (text, false, false, "\n"))
        {
            std::cerr << "cannot write " << bundle.getChildFile (name).getFullPathName() << "\n";
            return 1;
        }
    }
    return 0;
}
