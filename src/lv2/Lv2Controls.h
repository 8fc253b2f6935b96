#pragma once

#include "src/lv2/Lv2Ports.h"
#include "src/PluginProcessor.h"

#include <array>
#include <atomic>
#include <functional>

namespace plumpifier::lv2
{
// The plug-in side of the control ports: each port a host writes sets its parameter,
// exactly as the same plain value set through any other format would (through the
// parameter's range and step). The arrays hold the parameters by the table's rows. A value is taken when it differs from the last one
// seen in that port, so a state restored by the host stands until the host moves the port.
class ControlInputs
{
public:
    explicit ControlInputs (PlumpifierAudioProcessor& processor);

    // By the port's index; null leaves the port unconnected: its parameter keeps its
    // value. An index that is no control port's is ignored.
    void connect (int port, const float* data) noexcept;

    // On the audio thread, before each block: no lock, no allocation. The signal path
    // reads the parameters' plain values, which are set here at once; the parameter
    // state's tree, which only saving reads, is brought up to date by syncStateTree.
    void update() noexcept;

    // After a state is restored, off the audio thread (hosts never restore during a
    // block): what the ports hold now is taken as seen, not applied, so the restored
    // settings are not overwritten by ports the host has not moved since (a session saved
    // before the ports existed holds no values for them). A value the host writes after
    // the restore applies as usual.
    void keepRestoredValues() noexcept;

    // Before the state is saved, off the audio thread: the tree gets the values that
    // update() set.
    void syncStateTree();

private:
    void apply (int index, float value) noexcept;

    PlumpifierAudioProcessor& processor;
    std::array<juce::RangedAudioParameter*, numControlPorts> parameters {};
    std::array<std::atomic<float>*, numControlPorts> plainValues {};
    std::array<const float*, numControlPorts> ports {};
    std::array<float, numControlPorts> lastSeen {};
    std::array<bool, numControlPorts> seen {};
    std::array<std::atomic<bool>, numControlPorts> adoptNext {};
    std::array<std::atomic<bool>, numControlPorts> treeStale {};
};

// The UI side: the editor runs on a processor of its own whose parameters mirror the
// control ports. A control the user moves writes its port through the host; a port the
// host changes (automation, a generic slider) moves the control.
class EditorPortBridge : private juce::AudioProcessorParameter::Listener
{
public:
    using WritePort = std::function<void (int port, float value)>;
    using Touch = std::function<void (int port, bool grabbed)>;

    EditorPortBridge (PlumpifierAudioProcessor& mirror, WritePort writePort, Touch touch);
    ~EditorPortBridge() override;

    // A port's value as the host reports it; any other port is ignored.
    void portChanged (int port, float value);

private:
    void parameterValueChanged (int index, float) override;
    void parameterGestureChanged (int index, bool starting) override;

    std::array<juce::RangedAudioParameter*, numControlPorts> parameters {};
    WritePort writePort;
    Touch touch;
    bool applyingHostValue = false;
};
} // namespace plumpifier::lv2
