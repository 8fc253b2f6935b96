#include "src/lv2/Lv2Controls.h"

#include <cmath>
#include <cstring>

namespace plumpifier::lv2
{
namespace
{
// By the table's rows, which the processor's parameters are made from.
std::array<juce::RangedAudioParameter*, numControlPorts> parametersOf (PlumpifierAudioProcessor& processor)
{
    std::array<juce::RangedAudioParameter*, numControlPorts> result {};
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = processor.apvts.getParameter (engine::parameters[i].id);
    return result;
}

// The processor's parameter index of the table's row, which the listener is called with.
int rowOfParameterIndex (const std::array<juce::RangedAudioParameter*, numControlPorts>& parameters, int index) noexcept
{
    for (size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i]->getParameterIndex() == index)
            return (int) i;
    return -1;
}
} // namespace

ControlInputs::ControlInputs (PlumpifierAudioProcessor& processorToControl) : processor (processorToControl), parameters (parametersOf (processorToControl))
{
    for (size_t i = 0; i < parameters.size(); ++i)
        plainValues[i] = processor.apvts.getRawParameterValue (parameters[i]->paramID);
}

void ControlInputs::connect (int port, const float* data) noexcept
{
    if (const int row = parameterAtPort (port); row >= 0)
        ports[(size_t) row] = data;
}

void ControlInputs::update() noexcept
{
    for (size_t i = 0; i < ports.size(); ++i)
    {
        if (ports[i] == nullptr)
            continue;

        const float value = *ports[i];

        // A value no parameter can hold is not a setting: the last one stays.
        if (! std::isfinite (value))
            continue;

        // Read first, written only when set: a read-modify-write on every port would
        // cost each run more than a short block's processing.
        if (adoptNext[i].load (std::memory_order_relaxed) && adoptNext[i].exchange (false, std::memory_order_relaxed))
        {
            lastSeen[i] = value;
            seen[i] = true;
            continue;
        }

        if (seen[i] && std::memcmp (&value, &lastSeen[i], sizeof (float)) == 0)
            continue;

        lastSeen[i] = value;
        seen[i] = true;
        apply ((int) i, value);
    }
}

void ControlInputs::apply (int index, float value) noexcept
{
    auto& parameter = *parameters[(size_t) index];

    // As a host's automation would set it, but without the listener calls, which lock:
    // the parameter takes the normalised value and the signal path's plain value is
    // what the parameter state would store for it.
    const float normalised = parameter.convertTo0to1 (value);
    parameter.setValue (normalised);
    plainValues[(size_t) index]->store (parameter.convertFrom0to1 (normalised), std::memory_order_relaxed);
    treeStale[(size_t) index].store (true, std::memory_order_release);
}

void ControlInputs::keepRestoredValues() noexcept
{
    // A port connected now holds what the host had in it when it restored the state; one
    // connected later is taken as it is then. Either way only a later change applies.
    for (size_t i = 0; i < ports.size(); ++i)
    {
        if (ports[i] != nullptr && std::isfinite (*ports[i]))
        {
            lastSeen[i] = *ports[i];
            seen[i] = true;
            adoptNext[i].store (false, std::memory_order_relaxed);
        }
        else
        {
            adoptNext[i].store (true, std::memory_order_relaxed);
        }
    }
}

void ControlInputs::syncStateTree()
{
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        if (! treeStale[i].exchange (false, std::memory_order_acquire))
            continue;

        // The tree's listener compares with the plain value already stored and changes
        // nothing else; the next save writes this value.
        auto child = processor.apvts.state.getChildWithProperty ("id", parameters[i]->paramID);

        if (child.isValid())
            child.setProperty ("value", plainValues[i]->load (std::memory_order_relaxed), nullptr);
    }
}

EditorPortBridge::EditorPortBridge (PlumpifierAudioProcessor& mirror, WritePort writePortFunction, Touch touchFunction)
    : parameters (parametersOf (mirror)), writePort (std::move (writePortFunction)), touch (std::move (touchFunction))
{
    for (auto* parameter : parameters)
        parameter->addListener (this);
}

EditorPortBridge::~EditorPortBridge()
{
    for (auto* parameter : parameters)
        parameter->removeListener (this);
}

void EditorPortBridge::portChanged (int port, float value)
{
    const int row = parameterAtPort (port);
    if (row < 0 || ! std::isfinite (value))
        return;

    auto& parameter = *parameters[(size_t) row];
    const float normalised = parameter.convertTo0to1 (value);

    if (normalised == parameter.getValue())
        return;

    const juce::ScopedValueSetter<bool> fromHost (applyingHostValue, true);
    parameter.setValueNotifyingHost (normalised);
}

void EditorPortBridge::parameterValueChanged (int index, float)
{
    const int row = rowOfParameterIndex (parameters, index);
    if (applyingHostValue || row < 0 || writePort == nullptr)
        return;

    auto& parameter = *parameters[(size_t) row];
    writePort (engine::parameters[(size_t) row].lv2Port, parameter.convertFrom0to1 (parameter.getValue()));
}

void EditorPortBridge::parameterGestureChanged (int index, bool starting)
{
    if (const int row = rowOfParameterIndex (parameters, index); row >= 0 && touch != nullptr)
        touch (engine::parameters[(size_t) row].lv2Port, starting);
}
} // namespace plumpifier::lv2
