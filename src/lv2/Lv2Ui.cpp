// The LV2's UI: the plug-in's own editor in the host's window. The editor runs on a
// processor of its own that mirrors the control ports, so the UI needs no access to the
// plug-in instance and works wherever the host runs it: a control the user moves writes
// its port through the host, and a port the host changes moves the control.

#include "src/lv2/Lv2Controls.h"
#include "src/lv2/Lv2Features.h"
#include "src/lv2/Lv2MessageLoop.h"
#include "src/lv2/Lv2Ports.h"
#include "src/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstring>

namespace plumpifier::lv2
{
namespace
{
class Ui
{
public:
    Ui (LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget parent, const LV2UI_Resize* resize, const LV2UI_Touch* touch,
        LV2UI_Widget* widget)
        : bridge (
            mirror, [write, controller] (int port, float value) { write (controller, (uint32_t) port, sizeof (float), 0, &value); },
            [touch] (int port, bool grabbed) {
        if (touch != nullptr)
            touch->touch (touch->handle, (uint32_t) port, grabbed);
            })
    {
        editor.reset (mirror.createEditorIfNeeded());
        window.setOpaque (true);
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0, parent);
        window.setVisible (true);
        *widget = window.getWindowHandle();

        if (resize != nullptr)
            resize->ui_resize (resize->handle, window.getWidth(), window.getHeight());
    }

    void portEvent (uint32_t port, uint32_t size, uint32_t format, const void* data)
    {
        if (format == 0 && size == sizeof (float) && data != nullptr)
            bridge.portChanged ((int) port, *static_cast<const float*> (data));
    }

    void idle() { eventLoop->dispatchPending(); }

private:
    // The framework and the host-driven message loop before everything that uses them.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<HostDrivenEventLoop> eventLoop;
    PlumpifierAudioProcessor mirror;
    EditorPortBridge bridge;
    // The window the host embeds; the editor, its child, goes first.
    juce::Component window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

const LV2UI_Idle_Interface idleInterface { [] (LV2UI_Handle handle) {
    static_cast<Ui*> (handle)->idle();
    return 0;
} };
} // namespace
} // namespace plumpifier::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    using namespace plumpifier::lv2;

    static const juce::String uri = juce::String (JucePlugin_LV2URI) + uiSuffix;

    static const LV2UI_Descriptor descriptor {
        uri.toRawUTF8(),
        [] (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
            const LV2_Feature* const* features) -> LV2UI_Handle {
            auto* parent = const_cast<void*> (findFeature (features, LV2_UI__parent));

            if (parent == nullptr || write == nullptr || widget == nullptr)
                return nullptr;

            return new Ui (write, controller, parent, static_cast<const LV2UI_Resize*> (findFeature (features, LV2_UI__resize)),
                           static_cast<const LV2UI_Touch*> (findFeature (features, LV2_UI__touch)), widget);
        },
        [] (LV2UI_Handle handle) { delete static_cast<Ui*> (handle); },
        [] (LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* data) {
        static_cast<Ui*> (handle)->portEvent (port, size, format, data);
        },
        [] (const char* extension) -> const void* { return std::strcmp (extension, LV2_UI__idleInterface) == 0 ? &idleInterface : nullptr; },
        };

    return index == 0 ? &descriptor : nullptr;
}
