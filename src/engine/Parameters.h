#pragma once

#include <array>
#include <string_view>

// The effect's parameters, written once: every surface (the plug-ins' parameter state,
// the LV2's control ports, the C library, the tool, the Python module) takes its list,
// names, ranges, steps and defaults from here.
namespace plumpifier::engine
{
enum class ParameterKind
{
    continuous, // a float on its range's grid of steps
    toggle      // off (0) or on (1)
};

struct ParameterInfo
{
    // Hosts key automation and saved state by the ID (an Audio Unit host by a hash of
    // it), and LV2 hosts keep sessions and pipelines by the port's index and the ID as
    // its symbol: neither ever changes.
    const char* id;
    const char* name;
    float minimum, maximum, step, defaultValue;
    const char* unit; // "" for none
    ParameterKind kind;
    int lv2Port;
    // What it does, in a few words: the tool's help and the Python module's docstrings
    // say it after the option or keyword.
    const char* description;
};

// In the processor's order, which is the order hosts list them in. The first five have
// the LV2 control ports 0 to 4, the audio ports 5 to 8 (src/lv2/Lv2Ports.h); a new
// parameter goes at the end, with the next free port from 9 on.
inline constexpr std::array<ParameterInfo, 5> parameters { {
    { "input", "Input", -24.0f, 24.0f, 0.1f, 0.0f, "dB", ParameterKind::continuous, 0, "input gain" },
    { "effect", "Effect", 0.0f, 100.0f, 0.1f, 50.0f, "%", ParameterKind::continuous, 1, "share of the shaped signal" },
    { "curve", "Curve", -50.0f, 50.0f, 0.1f, 0.0f, "", ParameterKind::continuous, 2, "shape of the transfer curve" },
    { "clip", "Clip", 0.0f, 1.0f, 1.0f, 0.0f, "", ParameterKind::toggle, 3, "limit the output to full scale" },
    { "output", "Output", -24.0f, 24.0f, 0.1f, 0.0f, "dB", ParameterKind::continuous, 4, "output gain" },
} };

inline constexpr int numParameters = static_cast<int> (parameters.size());

// Indices into the table, for the signal path's own use of each parameter.
enum ParameterIndex : int
{
    inputIndex = 0,
    effectIndex = 1,
    curveIndex = 2,
    clipIndex = 3,
    outputIndex = 4
};

// The index of the parameter with this ID, or -1.
inline int parameterIndex (std::string_view id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (id == parameters[static_cast<size_t> (i)].id)
            return i;
    return -1;
}

namespace detail
{
constexpr bool sameText (const char* a, const char* b) noexcept
{
    return std::string_view (a) == std::string_view (b);
}

constexpr bool tableHolds() noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& p = parameters[static_cast<size_t> (i)];
        if (! (p.minimum < p.maximum) || ! (p.step > 0.0f) || p.defaultValue < p.minimum || p.defaultValue > p.maximum)
            return false;
        if (p.lv2Port < 0)
            return false;
        if (p.kind == ParameterKind::toggle && (p.minimum != 0.0f || p.maximum != 1.0f || p.step != 1.0f))
            return false;
        for (int j = 0; j < i; ++j)
            if (sameText (p.id, parameters[static_cast<size_t> (j)].id) || p.lv2Port == parameters[static_cast<size_t> (j)].lv2Port)
                return false;
    }
    return true;
}
} // namespace detail

static_assert (detail::tableHolds(), "every parameter has a range, a step, a default inside it and its own ID and LV2 port");
static_assert (detail::sameText (parameters[inputIndex].id, "input") && detail::sameText (parameters[effectIndex].id, "effect")
                   && detail::sameText (parameters[curveIndex].id, "curve") && detail::sameText (parameters[clipIndex].id, "clip")
                   && detail::sameText (parameters[outputIndex].id, "output"),
               "the signal path's indices name the table's rows");
// The grid gains are one table for both levels.
static_assert (parameters[inputIndex].minimum == parameters[outputIndex].minimum && parameters[inputIndex].maximum == parameters[outputIndex].maximum
                   && parameters[inputIndex].step == parameters[outputIndex].step,
               "input and output share a range and step");
} // namespace plumpifier::engine
