// The LV2 as a plain LV2 host sees it: found by lilv in its bundle alone, instantiated
// with each optional feature given or withheld, driven through its control ports the
// way hosts drive them (and the ways careless hosts do), its state saved and restored
// through lilv. The audio is compared bit for bit with the independent reference
// (tests/ReferenceEnhancer.h), which the command-line tool's render also equals;
// nothing of the product is linked. run() is counted on its own thread: it may not
// allocate, free or lock.

#include "tests/ReferenceEnhancer.h"
#include "tests/realtime/AllocationCounter.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
 #include <xmmintrin.h>
#endif

namespace
{
// The bundle this build made, unless the environment names an installed one (the
// package test points it at /usr/lib/lv2).
std::string fromEnvironmentOr (const char* variable, const char* built)
{
    const char* named = std::getenv (variable);
    return named != nullptr && *named != 0 ? named : built;
}

std::string bundlePath()
{
    return fromEnvironmentOr ("PLUMPIFIER_LV2_BUNDLE", PLUMPIFIER_LV2_BUNDLE);
}

std::string pluginUri()
{
    return fromEnvironmentOr ("PLUMPIFIER_LV2_URI", PLUMPIFIER_LV2_URI);
}

// The host's one URID map, shared by every instance and by lilv's state functions.
class Urids
{
public:
    Urids()
    {
        map.handle = this;
        map.map = &Urids::mapUri;
        unmap.handle = this;
        unmap.unmap = &Urids::unmapUrid;
    }

    LV2_URID operator() (const char* uri) { return mapUri (this, uri); }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& known = static_cast<Urids*> (handle)->uris;
        for (size_t i = 0; i < known.size(); ++i)
            if (known[i] == uri)
                return static_cast<LV2_URID> (i + 1);
        known.emplace_back (uri);
        return static_cast<LV2_URID> (known.size());
    }

    static const char* unmapUrid (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto& known = static_cast<Urids*> (handle)->uris;
        return urid >= 1 && urid <= known.size() ? known[urid - 1].c_str() : nullptr;
    }

    std::deque<std::string> uris; // a deque keeps each string where it is
};

Urids& urids()
{
    static Urids instance;
    return instance;
}

// lilv with our bundle loaded and nothing else, as a host given only this bundle has it.
struct Lv2World
{
    Lv2World()
    {
        auto path = bundlePath();
        if (path.empty() || path.back() != '/')
            path += '/';
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        const LilvPlugins* all = lilv_world_get_all_plugins (world);
        pluginsLoaded = lilv_plugins_size (all);
        LilvNode* uri = lilv_new_uri (world, pluginUri().c_str());
        plugin = lilv_plugins_get_by_uri (all, uri);
        lilv_node_free (uri);
    }

    ~Lv2World() { lilv_world_free (world); }

    LilvWorld* const world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    unsigned pluginsLoaded = 0;
};

Lv2World& lv2()
{
    static Lv2World loaded;
    return loaded;
}

const LilvPlugin& plugin()
{
    if (lv2().plugin == nullptr)
        throw std::runtime_error ("lilv does not find " + pluginUri() + " in " + bundlePath());
    return *lv2().plugin;
}

// An owned lilv node.
struct Node
{
    explicit Node (LilvNode* n) : node (n) {}
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    ~Node() { lilv_node_free (node); }
    LilvNode* node;
};

Node uriNode (const char* uri)
{
    return Node (lilv_new_uri (lv2().world, uri));
}

// The ports, in the order of their indices.
constexpr int numControls = 5;
constexpr uint32_t firstAudioInput = 5, firstAudioOutput = 7, numPorts = 9;
enum ControlPort
{
    input,
    effect,
    curve,
    clip,
    output
};
const char* const controlSymbols[numControls] = { "input", "effect", "curve", "clip", "output" };

// Values for the five control ports, in port order.
using Controls = std::array<float, numControls>;
const Controls defaults { 0.0f, 50.0f, 0.0f, 0.0f, 0.0f };
const float minimums[numControls] = { -24.0f, 0.0f, -50.0f, 0.0f, -24.0f };
const float maximums[numControls] = { 24.0f, 100.0f, 50.0f, 1.0f, 24.0f };

// The value a parameter holds for what a port says: within its range, on its 0.1 grid
// counted from the range's start in float arithmetic (as the command-line tool sets
// it); Clip is on from one half up.
float held (int port, float value)
{
    const float lo = minimums[port], hi = maximums[port];
    value = std::clamp (value, lo, hi);
    if (port == clip)
        return value >= 0.5f ? 1.0f : 0.0f;
    const float onGrid = lo + 0.1f * std::floor ((value - lo) / 0.1f + 0.5f);
    return std::clamp (onGrid, lo, hi);
}

test::reference::Settings settingsOf (const Controls& c)
{
    test::reference::Settings s;
    s.input = held (input, c[input]);
    s.effect = held (effect, c[effect]);
    s.curve = held (curve, c[curve]);
    s.clip = held (clip, c[clip]) > 0.5f;
    s.output = held (output, c[output]);
    return s;
}

// The reference runs with denormals flushed, as the plug-in runs its signal path (which
// must set that up itself: the host's mode is left as it is).
class FlushDenormals
{
public:
#if defined(__x86_64__) || defined(__i386__)
    FlushDenormals()
    {
        _mm_setcsr (saved | 0x8040);
    }
    ~FlushDenormals()
    {
        _mm_setcsr (saved);
    }

private:
    const unsigned int saved = _mm_getcsr();
#elif defined(__aarch64__)
    FlushDenormals()
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved)::"memory");
        const std::uint64_t flushToZero = saved | (std::uint64_t { 1 } << 24);
        asm volatile("msr fpcr, %0" ::"r"(flushToZero) : "memory");
    }
    ~FlushDenormals()
    {
        asm volatile("msr fpcr, %0" ::"r"(saved) : "memory");
    }

private:
    std::uint64_t saved = 0;
#endif
};

// What a host may give: each optional feature, or none of them.
struct FeatureSet
{
    const char* name;
    bool map;
    int maxBlockLength;     // an options feature with bufs:maxBlockLength when > 0
    bool nominalAndBounded; // and bufs:nominalBlockLength in it, and bufs:boundedBlockLength
};

const FeatureSet featureSets[] = {
    { "None", false, 0, false },
    { "UridMapOnly", true, 0, false },
    // Options whose keys the plug-in cannot read without the map: to be ignored.
    { "OptionsOnly", false, 256, false },
    { "UridMapAndMaxBlockLength", true, 256, false },
    { "All", true, 256, true },
};
const FeatureSet& allFeatures = featureSets[4];

class HostFeatures
{
public:
    explicit HostFeatures (const FeatureSet& set)
    {
        auto& u = urids();
        maxLength = set.maxBlockLength;
        nominalLength = set.maxBlockLength / 2;
        if (set.map)
            list.push_back (&mapFeature);
        if (set.maxBlockLength > 0)
        {
            const auto intType = u (LV2_ATOM__Int);
            size_t n = 0;
            options[n++] = { LV2_OPTIONS_INSTANCE, 0, u (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &maxLength };
            if (set.nominalAndBounded)
                options[n++] = { LV2_OPTIONS_INSTANCE, 0, u (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &nominalLength };
            options[n] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
            list.push_back (&optionsFeature);
        }
        if (set.nominalAndBounded)
            list.push_back (&boundedFeature);
        list.push_back (nullptr);
    }

    HostFeatures (const HostFeatures&) = delete;
    HostFeatures& operator= (const HostFeatures&) = delete;

    const LV2_Feature* const* get() const { return list.data(); }

private:
    int32_t maxLength = 0, nominalLength = 0;
    LV2_Options_Option options[3] {};
    LV2_Feature mapFeature { LV2_URID__map, &urids().map };
    LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    std::vector<const LV2_Feature*> list;
};

// How the host connects the audio ports.
enum class Routing
{
    separate,
    inPlace,        // each output in its input's buffer
    crossedInPlace, // the first output in the second input's buffer, and the other way round
    secondInputUnconnected,
    secondOutputUnconnected,
    noAudio
};

constexpr int longestRun = 16384, guard = 16;

// One plug-in instance in a host, and the reference beside it: each run feeds both the
// same random input (-2 .. 2, beyond full scale too) and compares every sample, checks
// that nothing but the connected outputs' first samples changed, and keeps the first
// difference found.
class Session
{
public:
    explicit Session (const FeatureSet& set = allFeatures, double sampleRate = 48000.0, unsigned seed = 1) : features (set), rate (sampleRate), random (seed)
    {
        instance = lilv_plugin_instantiate (&plugin(), rate, features.get());
        if (instance == nullptr)
            throw std::runtime_error (std::string ("the plug-in did not instantiate with features: ") + set.name);
        for (auto& b : buffers)
            b.assign (longestRun + guard, 0.0f);
        for (auto& e : expected)
            e.assign (longestRun, 0.0f);
        for (int port = 0; port < numControls; ++port)
            connectControl (port, true);
        route (Routing::separate);
    }

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    ~Session()
    {
        if (active)
            lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    void connectControl (int port, bool connected)
    {
        lilv_instance_connect_port (instance, static_cast<uint32_t> (port), connected ? &ports[static_cast<size_t> (port)] : nullptr);
    }

    void route (Routing how)
    {
        auto* a0 = buffers[0].data();
        auto* a1 = buffers[1].data();
        auto* b0 = buffers[2].data();
        auto* b1 = buffers[3].data();
        inputs = { a0, a1 };
        outputs = { b0, b1 };
        if (how == Routing::inPlace)
            outputs = { a0, a1 };
        if (how == Routing::crossedInPlace)
            outputs = { a1, a0 };
        if (how == Routing::secondInputUnconnected)
            inputs[1] = nullptr;
        if (how == Routing::secondOutputUnconnected)
            outputs[1] = nullptr;
        if (how == Routing::noAudio)
            inputs = outputs = {};
        for (uint32_t c = 0; c < 2; ++c)
        {
            lilv_instance_connect_port (instance, firstAudioInput + c, inputs[c]);
            lilv_instance_connect_port (instance, firstAudioOutput + c, outputs[c]);
        }
    }

    void activate()
    {
        lilv_instance_activate (instance);
        active = starting = true;
    }

    void deactivate()
    {
        lilv_instance_deactivate (instance);
        active = false;
    }

    // The port values whose settings the parameters hold from the next run on (the
    // reference starts on them after activation, and glides to them after that).
    void expect (const Controls& values) { settings = settingsOf (values); }

    void run (int frames)
    {
        const auto n = static_cast<size_t> (frames);
        std::uniform_real_distribution<float> sample (-2.0f, 2.0f);

        // Every buffer is marked; the inputs are then written over the mark.
        for (auto& b : buffers)
            std::fill (b.begin(), b.begin() + frames + guard, mark);
        for (size_t c = 0; c < 2; ++c)
        {
            dry[c].assign (n, 0.0f);
            if (inputs[c] != nullptr)
            {
                for (auto& x : dry[c])
                    x = sample (random);
                std::copy (dry[c].begin(), dry[c].end(), inputs[c]);
            }
        }

        if (counts != nullptr)
        {
            test::startCounting();
            lilv_instance_run (instance, static_cast<uint32_t> (frames));
            *counts += test::stopCounting();
        }
        else
        {
            lilv_instance_run (instance, static_cast<uint32_t> (frames));
        }

        {
            const FlushDenormals flushDenormalsInTheReference;
            for (size_t c = 0; c < 2; ++c)
                std::copy (dry[c].begin(), dry[c].end(), expected[c].begin());
            if (starting)
                reference.prepare (rate, settings);
            starting = false;
            reference.process (expected, frames, settings);
        }

        for (size_t c = 0; c < 2; ++c)
            if (outputs[c] != nullptr)
                for (size_t i = 0; i < n; ++i)
                    if (! sameBits (outputs[c][i], expected[c][i]))
                        return note (frames,
                                     "output " + std::to_string (c + 1) + ", sample " + std::to_string (i) + ": " + text (outputs[c][i]) + " instead of "
                                         + text (expected[c][i]));

        for (size_t b = 0; b < buffers.size(); ++b)
        {
            const float* buffer = buffers[b].data();
            const bool isOutput = std::find (outputs.begin(), outputs.end(), buffer) != outputs.end();
            const auto input = std::find (inputs.begin(), inputs.end(), buffer);
            for (size_t i = 0; i < n + guard; ++i)
            {
                if (i < n && isOutput)
                    continue;
                const float want = i < n && input != inputs.end() ? dry[static_cast<size_t> (input - inputs.begin())][i] : mark;
                if (! sameBits (buffer[i], want))
                    return note (frames,
                                 "buffer " + std::to_string (b) + " changed at sample " + std::to_string (i) + ", which is "
                                     + (i >= n                      ? "past the run"
                                            : input != inputs.end() ? "an input only"
                                                                    : "connected to no port"));
            }
        }
        ++runs;
    }

    LilvInstance* instance = nullptr;
    HostFeatures features;
    Controls ports = defaults; // the host's control port buffers, holding the defaults as hosts set them
    std::string mismatch;      // the first difference from the reference, if any
    test::Tally* counts = nullptr;

private:
    static bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

    static std::string text (float x)
    {
        char t[32];
        std::snprintf (t, sizeof t, "%.9g", static_cast<double> (x));
        return t;
    }

    void note (int frames, const std::string& what)
    {
        if (mismatch.empty())
            mismatch = "run " + std::to_string (runs) + " (" + std::to_string (frames) + " frames): " + what;
        ++runs;
    }

    static inline const float mark = [] {
        const uint32_t bits = 0x7fc0beefu; // a NaN no arithmetic makes
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }();

    const double rate;
    std::mt19937 random;
    std::array<std::vector<float>, 4> buffers;
    std::array<float*, 2> inputs {}, outputs {};
    std::array<std::vector<float>, 2> dry;
    std::vector<std::vector<float>> expected { 2 };
    test::reference::Enhancer reference;
    test::reference::Settings settings = settingsOf (defaults);
    bool active = false, starting = false;
    int runs = 0;
};

// Port values on a 0.5 grid (exact in float and on every parameter's own grid).
Controls randomControls (std::mt19937& random)
{
    Controls c {};
    for (int port = 0; port < numControls; ++port)
    {
        const int steps = static_cast<int> ((maximums[port] - minimums[port]) * 2.0f);
        c[static_cast<size_t> (port)] =
            port == clip ? static_cast<float> (random() % 2) : minimums[port] + 0.5f * static_cast<float> (random() % static_cast<unsigned> (steps + 1));
    }
    return c;
}

void PrintTo (const FeatureSet& set, std::ostream* os)
{
    *os << set.name;
}

template <typename Case>
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

std::string fileName (const std::string& path)
{
    return path.substr (path.find_last_of ('/') + 1);
}

int portIndex (const char* symbol)
{
    for (int port = 0; port < numControls; ++port)
        if (std::strcmp (symbol, controlSymbols[port]) == 0)
            return port;
    return -1;
}

// lilv's port value callbacks: the host's control port buffers, as floats.
const void* readPort (const char* symbol, void* session, uint32_t* size, uint32_t* type)
{
    const int port = portIndex (symbol);
    *size = port < 0 ? 0 : sizeof (float);
    *type = port < 0 ? 0 : urids() (LV2_ATOM__Float);
    return port < 0 ? nullptr : &static_cast<Session*> (session)->ports[static_cast<size_t> (port)];
}

void writePort (const char* symbol, void* session, const void* value, uint32_t size, uint32_t type)
{
    const int port = portIndex (symbol);
    auto& u = urids();
    float v = std::numeric_limits<float>::quiet_NaN();
    if (type == u (LV2_ATOM__Float) && size == sizeof (float))
        std::memcpy (&v, value, sizeof v);
    else if (type == u (LV2_ATOM__Double) && size == sizeof (double))
        v = static_cast<float> (*static_cast<const double*> (value));
    else if (type == u (LV2_ATOM__Int) && size == sizeof (int32_t))
        v = static_cast<float> (*static_cast<const int32_t*> (value));
    if (port >= 0)
        static_cast<Session*> (session)->ports[static_cast<size_t> (port)] = v;
}

constexpr uint32_t stateFlags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;

LilvState* saveState (Session& session, bool withPortValues)
{
    return lilv_state_new_from_instance (&plugin(), session.instance, &urids().map, nullptr, nullptr, nullptr, nullptr, withPortValues ? readPort : nullptr,
                                         &session, stateFlags, session.features.get());
}

std::string stateText (const LilvState* state)
{
    char* text = lilv_state_to_string (lv2().world, &urids().map, &urids().unmap, state, "urn:plumpifier:test:state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    return result;
}
} // namespace

// lilv reads the bundle as any LV2 host does: one plug-in at its URI, its ports as
// published (indices and symbols are keyed into sessions), and nothing required of the host.
TEST (Lv2Description, PortsAndFeaturesAsLilvReadsThem)
{
    ASSERT_EQ (lv2().pluginsLoaded, 1u) << "plug-ins in " << bundlePath();
    const auto& p = plugin();
    EXPECT_TRUE (lilv_plugin_verify (&p));
    LilvNode* name = lilv_plugin_get_name (&p);
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name), "Plumpifier");
    lilv_node_free (name);

    // The release's version as hosts compare it across updates: a stable one (an even,
    // non-zero minor version and an even micro version; anything else marks a
    // development release), minor 2 x (100 x MAJOR + MINOR), micro 2 x PATCH.
    const auto versionNumber = [&p] (const char* property) {
        LilvNodes* values = lilv_plugin_get_value (&p, uriNode (property).node);
        const int value = values != nullptr && lilv_nodes_size (values) == 1 && lilv_node_is_int (lilv_nodes_get_first (values))
            ? lilv_node_as_int (lilv_nodes_get_first (values))
            : -1;
        lilv_nodes_free (values);
        return value;
    };
    const int minor = versionNumber (LV2_CORE__minorVersion), micro = versionNumber (LV2_CORE__microVersion);
    std::printf ("[ version  ] lilv reads lv2:minorVersion %d, lv2:microVersion %d\n", minor, micro);
    EXPECT_EQ (minor, 2 * (100 * PLUMPIFIER_VERSION_MAJOR + PLUMPIFIER_VERSION_MINOR));
    EXPECT_EQ (micro, 2 * PLUMPIFIER_VERSION_PATCH);
    EXPECT_TRUE (minor > 0 && minor % 2 == 0 && micro >= 0 && micro % 2 == 0) << "a development version: " << minor << "." << micro;

    // A host without any feature must be able to load it.
    LilvNodes* required = lilv_plugin_get_required_features (&p);
    if (required != nullptr)
    {
        LILV_FOREACH (nodes, i, required)
        ADD_FAILURE() << "required feature " << lilv_node_as_uri (lilv_nodes_get (required, i));
        lilv_nodes_free (required);
    }

    std::set<std::string> optional;
    if (LilvNodes* optionalNodes = lilv_plugin_get_optional_features (&p))
    {
        LILV_FOREACH (nodes, i, optionalNodes)
        optional.insert (lilv_node_as_uri (lilv_nodes_get (optionalNodes, i)));
        lilv_nodes_free (optionalNodes);
    }
    // Each feature the plug-in uses is announced; hard real-time capability is a
    // property it claims, which the allocation counts below hold it to.
    const std::set<std::string> used = { LV2_URID__map, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength };
    auto allowed = used;
    allowed.insert (LV2_CORE__hardRTCapable);
    for (const auto& feature : used)
        EXPECT_EQ (optional.count (feature), 1u) << feature << " is not announced";
    for (const auto& feature : optional)
        EXPECT_EQ (allowed.count (feature), 1u) << "unexpected optional feature " << feature;
    EXPECT_TRUE (lilv_plugin_has_extension_data (&p, uriNode (LV2_STATE__interface).node));

    struct ExpectedPort
    {
        const char* symbol;
        const char* name; // null: not checked
        bool isInput, isControl;
        float min, max, defaultValue;
        const char* unit; // null: none
        bool toggled;
    };
    const ExpectedPort expectedPorts[numPorts] = {
        { "input", "Input", true, true, -24.0f, 24.0f, 0.0f, LV2_UNITS__db, false },
        { "effect", "Effect", true, true, 0.0f, 100.0f, 50.0f, LV2_UNITS__pc, false },
        { "curve", "Curve", true, true, -50.0f, 50.0f, 0.0f, nullptr, false },
        { "clip", "Clip", true, true, 0.0f, 1.0f, 0.0f, nullptr, true },
        { "output", "Output", true, true, -24.0f, 24.0f, 0.0f, LV2_UNITS__db, false },
        { "audio_in_1", nullptr, true, false, 0, 0, 0, nullptr, false },
        { "audio_in_2", nullptr, true, false, 0, 0, 0, nullptr, false },
        { "audio_out_1", nullptr, false, false, 0, 0, 0, nullptr, false },
        { "audio_out_2", nullptr, false, false, 0, 0, 0, nullptr, false },
    };
    ASSERT_EQ (lilv_plugin_get_num_ports (&p), numPorts);

    const Node inputPort = uriNode (LV2_CORE__InputPort), outputPort = uriNode (LV2_CORE__OutputPort);
    const Node controlPort = uriNode (LV2_CORE__ControlPort), audioPort = uriNode (LV2_CORE__AudioPort);
    const Node toggled = uriNode (LV2_CORE__toggled), optionalConnection = uriNode (LV2_CORE__connectionOptional);
    const Node unitProperty = uriNode (LV2_UNITS__unit);

    for (uint32_t index = 0; index < numPorts; ++index)
    {
        const auto& want = expectedPorts[index];
        SCOPED_TRACE (want.symbol);
        const LilvPort* port = lilv_plugin_get_port_by_index (&p, index);
        ASSERT_NE (port, nullptr);
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (&p, port)), want.symbol);
        const Node bySymbol (lilv_new_string (lv2().world, want.symbol));
        EXPECT_EQ (lilv_plugin_get_port_by_symbol (&p, bySymbol.node), port);
        EXPECT_TRUE (lilv_port_is_a (&p, port, want.isInput ? inputPort.node : outputPort.node));
        EXPECT_FALSE (lilv_port_is_a (&p, port, want.isInput ? outputPort.node : inputPort.node));
        EXPECT_TRUE (lilv_port_is_a (&p, port, want.isControl ? controlPort.node : audioPort.node));
        EXPECT_FALSE (lilv_port_is_a (&p, port, want.isControl ? audioPort.node : controlPort.node));
        if (! want.isControl)
            continue;

        const Node portName (lilv_port_get_name (&p, port));
        ASSERT_NE (portName.node, nullptr);
        EXPECT_STREQ (lilv_node_as_string (portName.node), want.name);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (&p, port, &def, &min, &max);
        const Node d (def), lo (min), hi (max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr) << "no default, minimum or maximum";
        EXPECT_EQ (lilv_node_as_float (lo.node), want.min);
        EXPECT_EQ (lilv_node_as_float (hi.node), want.max);
        EXPECT_EQ (lilv_node_as_float (d.node), want.defaultValue);

        LilvNodes* units = lilv_port_get_value (&p, port, unitProperty.node);
        const unsigned numUnits = units != nullptr ? lilv_nodes_size (units) : 0u;
        EXPECT_EQ (numUnits, want.unit != nullptr ? 1u : 0u);
        if (want.unit != nullptr && numUnits == 1)
        {
            EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (units)), want.unit);
        }
        lilv_nodes_free (units);

        EXPECT_EQ (lilv_port_has_property (&p, port, toggled.node), want.toggled);
        EXPECT_TRUE (lilv_port_has_property (&p, port, optionalConnection.node)) << "control ports may be left unconnected";
    }
}

// Each optional feature given or withheld: the same sound, in runs of any length (one
// frame, prime lengths, runs far longer than the announced maximum, empty runs), with
// settings changing between runs and ramps crossing runs.
class Lv2Features : public ::testing::TestWithParam<FeatureSet>
{
};

TEST_P (Lv2Features, RendersAsTheReferenceInRunsOfAnyLength)
{
    const int lengths[] = { 0, 1, 7, 13, 127, 4096, 10000, 509, 0, 1, 2039, 256, 257, 8191, 3 };
    for (const double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (std::to_string (rate) + " Hz");
        Session session (GetParam(), rate);
        std::mt19937 random (static_cast<unsigned> (rate));
        session.ports = { 12.0f, 80.0f, 50.0f, 1.0f, -2.0f };
        session.expect (session.ports);
        session.activate();
        for (size_t run = 0; run < std::size (lengths); ++run)
        {
            // Changes also land while a ramp is under way (runs 3 and 4).
            if (run == 3 || run == 4 || run == 7 || run == 11)
            {
                session.ports = randomControls (random);
                session.expect (session.ports);
            }
            session.run (lengths[run]);
        }
        EXPECT_EQ (session.mismatch, "");
    }
}

// Every run counted on an audio thread of the host's, the control values changing in
// every one; nothing allocated, freed or locked, from the first run on.
TEST_P (Lv2Features, RunAllocatesNothingAndTakesNoLock)
{
    Session session (GetParam());
    char* library = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (&plugin())), nullptr);
    const std::string libraryName = "/" + fileName (library);
    lilv_free (library);
    ASSERT_TRUE (test::watchBinary (libraryName)) << libraryName << " is not loaded";
    session.activate();
    test::Tally counted;
    session.counts = &counted;

    std::thread audioThread ([&] {
        std::mt19937 random (5);
        const int lengths[] = { 256, 1, 10000, 0, 4096, 97, 256, 65 };
        for (int run = 0; run < 48; ++run)
        {
            session.ports = randomControls (random);
            session.expect (session.ports);
            session.run (lengths[run % 8]);
        }
    });
    audioThread.join();

    EXPECT_EQ (session.mismatch, "");
    EXPECT_EQ (counted.all.allocations, 0) << test::describeAllocations();
    EXPECT_EQ (counted.all.frees, 0);
    EXPECT_EQ (counted.all.locks, 0);
    std::printf ("[ counts ] 48 runs: %ld allocations, %ld frees, %ld mutex locks (the plug-in's own %ld, %ld, %ld)\n", counted.all.allocations,
                 counted.all.frees, counted.all.locks, counted.inBinary.allocations, counted.inBinary.frees, counted.inBinary.locks);
}

INSTANTIATE_TEST_SUITE_P (Hosts, Lv2Features, ::testing::ValuesIn (featureSets), caseName<FeatureSet>);

// What the control ports take: a table of runs, each with the values the host writes
// and the values the parameters must hold (so the sound) from that run on.
namespace
{
struct Step
{
    Controls written;
    int frames;
    Controls heldFrom; // this run on
};

struct ControlCase
{
    const char* name;
    std::vector<Step> steps;
};

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
const Controls loud { 12.0f, 80.0f, 50.0f, 1.0f, -2.0f };
const Controls other { -6.5f, 30.0f, -35.0f, 0.0f, 4.5f };

const ControlCase controlCases[] = {
    // At 48 kHz a ramp lasts 960 frames; the first run's values are in force from its first frame.
    { "FirstRunInForceThenChangesGlide", { { loud, 300, loud }, { other, 2000, other }, { loud, 500, loud }, { loud, 700, loud } } },
    { "ValuesTakeTheParameterSteps",
      { { { 12.34f, 33.36f, -12.34f, 0.0f, -2.06f }, 512, { 12.3f, 33.4f, -12.3f, 0.0f, -2.1f } },
        { { 12.36f, 33.34f, -12.36f, 0.0f, -2.04f }, 1500, { 12.4f, 33.3f, -12.4f, 0.0f, -2.0f } } } },
    { "ClipOnAndOff", { { loud, 256, loud }, { { 12.0f, 80.0f, 50.0f, 0.0f, -2.0f }, 256, { 12.0f, 80.0f, 50.0f, 0.0f, -2.0f } }, { loud, 256, loud } } },
    { "OutOfRangeValuesAreLimited",
      { { { 100.0f, 150.0f, -80.0f, 2.0f, -30.0f }, 512, { 24.0f, 100.0f, -50.0f, 1.0f, -24.0f } },
        { { -100.0f, -5.0f, 80.0f, -1.0f, 30.0f }, 1500, { -24.0f, 0.0f, 50.0f, 0.0f, 24.0f } } } },
    { "NonFiniteValuesAreIgnored",
      { { { notANumber, inf, -inf, notANumber, inf }, 256, defaults },
        { other, 1200, other },
        { { notANumber, -inf, inf, notANumber, -inf }, 512, other },
        { { -inf, notANumber, notANumber, inf, notANumber }, 512, other },
        { { loud[0], notANumber, loud[2], notANumber, inf }, 1200, { loud[0], other[1], loud[2], other[3], other[4] } } } },
};

void PrintTo (const ControlCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2ControlPorts : public ::testing::TestWithParam<ControlCase>
{
};
} // namespace

TEST_P (Lv2ControlPorts, HoldTheValuesTheHostWrites)
{
    Session session;
    for (size_t step = 0; step < GetParam().steps.size(); ++step)
    {
        const auto& s = GetParam().steps[step];
        session.ports = s.written;
        session.expect (s.heldFrom);
        if (step == 0)
            session.activate();
        session.run (s.frames);
    }
    EXPECT_EQ (session.mismatch, "");
}

INSTANTIATE_TEST_SUITE_P (Values, Lv2ControlPorts, ::testing::ValuesIn (controlCases), caseName<ControlCase>);

// Hosts that leave ports unconnected, connect them late, process in place or restart
// the plug-in: nothing crashes, and the sound is what the ports that are connected say.
namespace
{
struct MisbehaviourCase
{
    const char* name;
    std::function<void (Session&)> play;
};

const MisbehaviourCase misbehaviourCases[] = {
    { "ControlPortsNeverConnected",
      [] (Session& s) {
          for (int port = 0; port < numControls; ++port)
              s.connectControl (port, false);
          s.ports = loud; // in the host's buffers, which the plug-in was never given
          s.activate();
          s.run (512);
          s.run (1500);
      } },
    { "ControlPortsDisconnectedKeepTheirValues",
      [] (Session& s) {
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (512);
          for (int port = 0; port < numControls; ++port)
              s.connectControl (port, false);
          s.ports = other;
          s.run (1500);
      } },
    { "ControlPortConnectedAfterActivation",
      [] (Session& s) {
          s.connectControl (input, false);
          s.connectControl (curve, false);
          s.activate();
          s.ports = loud;
          s.connectControl (input, true);
          s.connectControl (curve, true);
          s.expect (loud); // all five read at the first run
          s.run (700);
      } },
    { "ControlPortConnectedBetweenRuns",
      [] (Session& s) {
          s.connectControl (effect, false);
          s.ports = other;
          s.expect ({ other[0], defaults[1], other[2], other[3], other[4] });
          s.activate();
          s.run (300);
          s.connectControl (effect, true);
          s.expect (other);
          s.run (1500);
      } },
    { "SecondAudioInputUnconnected",
      [] (Session& s) {
          s.route (Routing::secondInputUnconnected);
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (1024);
      } },
    { "SecondAudioOutputUnconnected",
      [] (Session& s) {
          s.route (Routing::secondOutputUnconnected);
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (1024);
          s.run (10000);
      } },
    { "InPlace",
      [] (Session& s) {
          s.route (Routing::inPlace);
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (1024);
          s.ports = other;
          s.expect (other);
          s.run (10000);
      } },
    { "CrossedInPlaceFromTheSecondRun",
      [] (Session& s) {
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (1024);
          s.route (Routing::crossedInPlace);
          s.run (10000);
      } },
    // The frames of a run without audio pass for the ramps as any others do.
    { "NoAudioConnectedForSomeRuns",
      [] (Session& s) {
          s.route (Routing::noAudio);
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (0);
          s.run (512);
          s.ports = other;
          s.expect (other);
          s.run (300);
          s.route (Routing::separate);
          s.run (1500);
      } },
    { "DeactivatedAndActivatedAgain",
      [] (Session& s) {
          s.ports = loud;
          s.expect (loud);
          s.activate();
          s.run (512);
          s.ports = other;
          s.expect (other);
          s.run (300); // deactivated mid-ramp
          s.deactivate();
          s.ports = { 3.0f, 60.0f, 10.0f, 1.0f, -1.0f };
          s.expect (s.ports); // in force from the first frame again
          s.activate();
          s.run (512);
          s.deactivate();
          s.activate();
          s.run (0);
          s.run (256);
      } },
};

void PrintTo (const MisbehaviourCase& c, std::ostream* os)
{
    *os << c.name;
}

class Lv2Host : public ::testing::TestWithParam<MisbehaviourCase>
{
};
} // namespace

TEST_P (Lv2Host, CarelessHostsGetWhatThePortsSay)
{
    Session session;
    GetParam().play (session);
    EXPECT_EQ (session.mismatch, "");
}

INSTANTIATE_TEST_SUITE_P (Misbehaviour, Lv2Host, ::testing::ValuesIn (misbehaviourCases), caseName<MisbehaviourCase>);

// The state as a lilv host saves it into a session (port values and the plug-in's own
// blob, written out as Turtle and read back) restores into a fresh instance: the same
// sound, and the same state saved again.
TEST (Lv2State, RoundTripThroughLilvIntoAFreshInstance)
{
    Session first;
    first.ports = other;
    first.expect (other);
    first.activate();
    first.run (256);

    // The blob itself: one string under the key the earlier release used, so its sessions restore.
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (first.instance, LV2_STATE__interface));
    ASSERT_NE (iface, nullptr);
    struct Stored
    {
        int calls = 0;
        uint32_t key = 0, type = 0, flags = 0;
        std::string value;
    } stored;
    const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags) {
        auto& s = *static_cast<Stored*> (handle);
        ++s.calls;
        s.key = key;
        s.type = type;
        s.flags = flags;
        s.value.assign (static_cast<const char*> (value), size);
        return LV2_STATE_SUCCESS;
    };
    ASSERT_EQ (iface->save (lilv_instance_get_handle (first.instance), store, &stored, stateFlags, first.features.get()), LV2_STATE_SUCCESS);
    EXPECT_EQ (stored.calls, 1);
    EXPECT_EQ (stored.key, urids() ((pluginUri() + ":StateString").c_str()));
    EXPECT_EQ (stored.type, urids() (LV2_ATOM__String));
    EXPECT_GT (stored.value.size(), 1u);
    EXPECT_EQ (stored.value.back(), '\0') << "an atom:String holds its terminating zero";
    EXPECT_TRUE ((stored.flags & LV2_STATE_IS_POD) != 0 && (stored.flags & LV2_STATE_IS_PORTABLE) != 0);

    LilvState* saved = saveState (first, true);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (lilv_state_get_num_properties (saved), 1u);
    const auto text = stateText (saved);
    LilvState* loaded = lilv_state_new_from_string (lv2().world, &urids().map, text.c_str());
    ASSERT_NE (loaded, nullptr) << text;
    EXPECT_TRUE (lilv_state_equals (saved, loaded)) << text;

    Session second;
    lilv_state_restore (loaded, second.instance, writePort, &second, 0, second.features.get());
    EXPECT_EQ (second.ports, other);
    second.expect (other);
    second.activate();
    second.run (2000);
    EXPECT_EQ (second.mismatch, "");

    LilvState* savedAgain = saveState (second, true);
    EXPECT_TRUE (lilv_state_equals (saved, savedAgain)) << text << "\n---\n" << stateText (savedAgain);
    lilv_state_free (savedAgain);
    lilv_state_free (loaded);
    lilv_state_free (saved);
}

// A restored state's settings stand until the host writes a port, and a port the host
// writes then takes over (gliding, as any change does). lilv writes the state's own port
// values after restoring the blob, so where they differ from the blob's they win; a
// session saved before the plug-in had control ports holds none, and its blob's settings
// stay while the host's ports still hold the defaults.
TEST (Lv2State, RestoredSettingsStandUntilTheHostWritesAPort)
{
    Session source;
    source.ports = other;
    source.expect (other);
    source.activate();
    source.run (64);
    LilvState* blobOnly = saveState (source, false);
    ASSERT_NE (blobOnly, nullptr);
    const std::string subject = "urn:plumpifier:test:state";
    const auto blobText = stateText (blobOnly);
    lilv_state_free (blobOnly);
    ASSERT_NE (blobText.find (subject), std::string::npos) << blobText;

    const Controls differing { 9.0f, 10.0f, 40.0f, 1.0f, -9.0f };
    std::string portValues = "\n<" + subject + "> lv2:port";
    for (int port = 0; port < numControls; ++port)
        portValues += std::string (port == 0 ? " [" : " , [") + " lv2:symbol \"" + controlSymbols[port] + "\" ; pset:value "
            + std::to_string (differing[static_cast<size_t> (port)]) + " ]";
    portValues += " .\n";

    struct Case
    {
        const char* name;
        std::string text;
        Controls portsAfterRestore, playing;
    };
    const Case cases[] = { { "no port values", blobText, defaults, other }, { "port values unlike the blob's", blobText + portValues, differing, differing } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LilvState* state = lilv_state_new_from_string (lv2().world, &urids().map, c.text.c_str());
        ASSERT_NE (state, nullptr) << c.text;
        Session session;
        lilv_state_restore (state, session.instance, writePort, &session, 0, session.features.get());
        lilv_state_free (state);
        EXPECT_EQ (session.ports, c.portsAfterRestore);

        session.expect (c.playing);
        session.activate();
        session.run (700);
        session.run (300);
        auto moved = c.playing;
        moved[input] = session.ports[input] = 12.0f;
        session.expect (moved);
        session.run (1500);
        EXPECT_EQ (session.mismatch, "");
    }
}

// Without urid:map the plug-in cannot name its state's key: it offers no state
// interface, or one that refuses cleanly and changes nothing.
TEST (Lv2State, WithoutUridMapStateIsRefusedCleanly)
{
    std::string blob;
    {
        Session mapped;
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (mapped.instance, LV2_STATE__interface));
        ASSERT_NE (iface, nullptr);
        mapped.ports = loud;
        mapped.activate();
        mapped.run (64);
        const auto keep = [] (LV2_State_Handle handle, uint32_t, const void* value, size_t size, uint32_t, uint32_t) {
            static_cast<std::string*> (handle)->assign (static_cast<const char*> (value), size);
            return LV2_STATE_SUCCESS;
        };
        ASSERT_EQ (iface->save (lilv_instance_get_handle (mapped.instance), keep, &blob, stateFlags, mapped.features.get()), LV2_STATE_SUCCESS);
    }

    Session session (featureSets[0]);
    const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (session.instance, LV2_STATE__interface));
    session.ports = other;
    if (iface != nullptr)
    {
        int stores = 0;
        const auto count = [] (LV2_State_Handle handle, uint32_t, const void*, size_t, uint32_t, uint32_t) {
            ++*static_cast<int*> (handle);
            return LV2_STATE_SUCCESS;
        };
        const LV2_Feature* const none[] = { nullptr };
        EXPECT_NE (iface->save (lilv_instance_get_handle (session.instance), count, &stores, stateFlags, none), LV2_STATE_SUCCESS);
        EXPECT_EQ (stores, 0);

        // Whatever key it asks for, it is offered the loud settings' blob.
        const auto offer = [] (LV2_State_Handle handle, uint32_t, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            const auto& text = *static_cast<const std::string*> (handle);
            *size = text.size();
            *type = urids() (LV2_ATOM__String);
            *flags = stateFlags;
            return text.data();
        };
        EXPECT_NE (iface->restore (lilv_instance_get_handle (session.instance), offer, &blob, stateFlags, none), LV2_STATE_SUCCESS);
    }
    session.expect (other);
    session.activate();
    session.run (1024);
    EXPECT_EQ (session.mismatch, "") << (iface == nullptr ? "no state interface" : "a state interface that must refuse");
}

namespace
{
// The voluntary context switches of every thread but this one: each is a thread going to
// sleep, so between two readings they count the other threads' wake-ups.
long otherThreadsSleeps()
{
    long total = 0;
    const auto self = std::to_string (gettid());
    for (const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
    {
        if (task.path().filename() == self)
            continue;
        std::ifstream status (task.path() / "status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol (line.c_str() + 24);
    }
    return total;
}
} // namespace

// An instance the host leaves alone costs nothing: over an idle second the plug-in's
// threads (if any) wake a few times at most, where a loop that polls would wake a
// thousand times. Counted, not timed, so a busy machine does not change it.
TEST (Lv2Idle, AnIdleInstanceWakesNothing)
{
    Session session;
    session.activate();
    session.run (256);
    const auto before = otherThreadsSleeps();
    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto wakeUps = otherThreadsSleeps() - before;
    EXPECT_LE (wakeUps, 20) << "an idle second woke the plug-in's threads " << wakeUps << " times";
    EXPECT_EQ (session.mismatch, "");
}
