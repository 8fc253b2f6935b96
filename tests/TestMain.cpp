#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// JUCE is started once for the whole run, so value-tree state, parameter
// attachments and editors behave as they do inside a host.
int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
