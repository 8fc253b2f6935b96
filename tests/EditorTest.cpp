/*
 * Builds the real editor on a real processor and checks its layout, its painting and its links to
 * the parameters. Controls are found by component ID, and mouse actions are made up as events and
 * passed straight to the sliders. Changes made on the message thread show at once, whereas button
 * clicks, changes from other threads and the refresh after construction wait in the message queue,
 * so those tests must pump messages before they look. Helpers compare pixels with a tolerance and
 * record parameter gestures as a string.
 */
#include "TestHelpers.h"
#include "src/PluginEditor.h"

#include <gtest/gtest.h>
#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <windows.h>
#endif

using namespace test;
using Editor = PlumpifierAudioProcessorEditor;

namespace
{
// Controls by the IDs the editor gives them: the parameter's ID, and "Caption" after it.
template <typename Control>
Control& childWithId (Editor& e, const juce::String& id)
{
    // The cast gives null both for a missing child and for one of another type. Throwing ends just
    // the current test, since GoogleTest reports an exception as a failure, and it avoids binding
    // the returned reference to null.
    auto* child = dynamic_cast<Control*> (e.findChildWithID (id));
    if (child == nullptr)
        throw std::runtime_error ("no control with the ID " + id.toStdString());
    return *child;
}
juce::Slider& sliderOf (Editor& e, int fader)
{
    return childWithId<juce::Slider> (e, faderParameterIds[fader]);
}
juce::Label& labelOf (Editor& e, int fader)
{
    // For fader 1 this looks up "effectCaption".
    return childWithId<juce::Label> (e, juce::String (faderParameterIds[fader]) + "Caption");
}
juce::ToggleButton& clipButtonOf (Editor& e)
{
    return childWithId<juce::ToggleButton> (e, "clip");
}

void pumpMessages (int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Dispatches messages until the condition holds or a second has passed: on a loaded
// machine (or under Wine) a posted message can take longer than a fixed short pump.
template <typename Condition>
void pumpUntil (Condition condition)
{
    // The condition is tested before each slice of 10 ms, so one that already holds costs no wait.
    // After 100 slices the function returns without reporting anything, so callers must check the
    // condition again themselves.
    for (int waited = 0; waited < 1000 && ! condition(); waited += 10)
        pumpMessages (10);
}

bool closeTo (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    // Alpha is ignored. The channels are bytes but are subtracted as ints, so a darker actual
    // pixel gives a negative difference and not a wrapped one.
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
        && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance = 2)
{
    const auto actual = image.getPixelAt (x, y);
    if (closeTo (actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods, int clicks, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    // The same component is given as both the target and the origin of the event. The last
    // argument says whether the mouse has moved since the press: a drag from y 139 to y 135 counts
    // as moved, a double-click at one point does not.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             0.0f,
             0.0f,
             0.0f,
             0.0f,
             &c,
             &c,
             now,
             downPosition,
             now,
             clicks,
             position != downPosition };
}

// Writes what a parameter reports as a string: "[" and "]" for the start and end of a gesture, "v"
// for a value change inside one and "V" for a change outside. A clean click on a switch reads
// "[v]". It registers itself for its own lifetime, so it must be declared after the processor that
// owns the parameter and thus be destroyed before it.
struct GestureRecorder : juce::AudioProcessorParameter::Listener
{
    explicit GestureRecorder (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureRecorder() override { param.removeListener (this); }

    void parameterValueChanged (int, float) override { events += inGesture ? "v" : "V"; }
    void parameterGestureChanged (int, bool starting) override
    {
        inGesture = starting;
        events += starting ? "[" : "]";
    }

    juce::AudioProcessorParameter& param;
    bool inGesture = false;
    std::string events;
};
} // namespace

TEST (Editor, GeometryAtTheFixedSize)
{
    PlumpifierAudioProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    // Casting to a reference throws if the processor returns another editor type, which fails the
    // test here and not at some later line.
    auto& e = dynamic_cast<Editor&> (*editor);
    EXPECT_EQ (e.getWidth(), 520);
    EXPECT_EQ (e.getHeight(), 440);
    // Four captions, four sliders and the clip switch.
    ASSERT_EQ (e.getNumChildComponents(), 9);
    EXPECT_EQ (clipButtonOf (e).getBounds(), juce::Rectangle<int> (215, 398, 90, 24));
    for (int i = 0; i < 4; ++i)
    {
        // The four columns of 122 fill the width between margins of 16: 16 + 4 * 122 = 504 = 520 -
        // 16. Each slider is inset by 4 on both sides, which leaves 114.
        EXPECT_EQ (labelOf (e, i).getBounds(), juce::Rectangle<int> (16 + 122 * i, 72, 122, 18)) << i;
        EXPECT_EQ (sliderOf (e, i).getBounds(), juce::Rectangle<int> (20 + 122 * i, 94, 114, 296)) << i;
    }
    EXPECT_FALSE (e.isResizable());
}

TEST (Editor, GeometryAtOddSizes)
{
    // Expected bounds for the switch and for the second column, whose x shows the column width as
    // well as the margin.
    struct Case
    {
        int w, h;
        juce::Rectangle<int> clip, label1, slider1;
    };
    // The widths follow from (w - 32) / 4 in whole pixels: 523 gives 122 with 3 left over, and 60
    // gives 7, so the second column starts at 23 and its slider, 8 narrower, stops at 0 instead of
    // going negative. The heights fit a content area from y 72 to 16 above the bottom: at 100 that
    // is 72 to 84, and the switch, 24 high and centred on 78, starts at 66. The switch keeps its
    // size even where it no longer fits, hence the x of -15.
    const Case cases[] = {
        { 523, 440, { 216, 398, 90, 24 }, { 138, 72, 122, 18 }, { 142, 94, 114, 296 } }, // 3 spare pixels on the right
        { 520, 88, { 215, 60, 90, 24 }, { 138, 72, 122, 0 }, { 142, 72, 114, 0 } },      // no content height
        { 520, 100, { 215, 66, 90, 24 }, { 138, 72, 122, 0 }, { 142, 72, 114, 0 } },     // a partial strip only
        { 520, 130, { 215, 88, 90, 24 }, { 138, 72, 122, 8 }, { 142, 80, 114, 0 } },     // captions cut short
        { 60, 440, { -15, 398, 90, 24 }, { 23, 72, 7, 18 }, { 27, 94, 0, 296 } },        // columns narrower than 8
        { 20, 40, { 16 + (0 - 90) / 2, 72 + (0 - 24) / 2, 90, 24 }, { 16, 72, 0, 0 }, { 20, 72, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        Editor e (p);
        e.setSize (c.w, c.h);
        SCOPED_TRACE (std::to_string (c.w) + " x " + std::to_string (c.h));
        EXPECT_EQ (clipButtonOf (e).getBounds(), c.clip);
        EXPECT_EQ (labelOf (e, 1).getBounds(), c.label1);
        EXPECT_EQ (sliderOf (e, 1).getBounds(), c.slider1);
    }
}

TEST (Editor, PaintsBackgroundPanelOutlineAndHeader)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    // The snapshot renders the component into an image, so no window has to be opened.
    const auto image = e.createComponentSnapshot (e.getLocalBounds(), false);
    EXPECT_TRUE (pixelIs (image, 2, 2, juce::Colour (0xff1f1f22)));
    EXPECT_TRUE (pixelIs (image, 4, 300, juce::Colour (0xff1f1f22)));
    EXPECT_TRUE (pixelIs (image, 12, 300, juce::Colour (0xff2a2a2e)));    // panel, left of the content area
    EXPECT_TRUE (pixelIs (image, 260, 430, juce::Colour (0xff2a2a2e)));   // panel, under the clip strip
    EXPECT_TRUE (pixelIs (image, 8, 300, juce::Colour (0xff3a3a40), 12)); // outline
    EXPECT_TRUE (pixelIs (image, 260, 64, juce::Colour (0xff3a3a40), 12));
    EXPECT_TRUE (pixelIs (image, 260, 60, juce::Colour (0xff1f1f22))); // gap between header and panel

    // Counts pixels within 40 of a colour in each channel. The smoothed edges of letters blend
    // into the background, so text is checked by a rough number of pixels and not at fixed points,
    // which would depend on the font.
    auto countNear = [&] (juce::Rectangle<int> area, juce::Colour colour) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += closeTo (image.getPixelAt (x, y), colour, 40) ? 1 : 0;
        return n;
    };
    EXPECT_GT (countNear ({ 0, 0, 520, 32 }, juce::Colour (0xffe0e0e0)), 100) << "title text";
    EXPECT_EQ (countNear ({ 0, 0, 130, 32 }, juce::Colour (0xffe0e0e0)), 0) << "title is centred";
    EXPECT_GT (countNear ({ 0, 32, 520, 24 }, juce::Colour (0xffd4a04a)), 50) << "sub-title text";
}

TEST (Editor, CaptionsValueBoxesAndSwitch)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    const char* captions[] = { "INPUT", "EFFECT", "CURVE", "OUTPUT" };
    const char* texts[] = { "0.0", "50.0", "0.0", "0.0" };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (captions[i]);
        auto& label = labelOf (e, i);
        EXPECT_EQ (label.getText(), captions[i]);
        EXPECT_EQ (label.getJustificationType().getFlags(), juce::Justification::centred);
        EXPECT_EQ (label.getFont().getHeight(), 12.0f);
        EXPECT_TRUE (label.getFont().isBold());
        EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xff9090a0));

        auto& slider = sliderOf (e, i);
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_EQ (slider.getTextBoxWidth(), 64);
        EXPECT_EQ (slider.getTextBoxHeight(), 18);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.findColour (juce::Slider::textBoxTextColourId), juce::Colour (0xffe0e0e0));
        EXPECT_EQ (slider.findColour (juce::Slider::textBoxOutlineColourId), juce::Colours::transparentBlack);
        EXPECT_NE (dynamic_cast<FaceFaderLookAndFeel*> (&slider.getLookAndFeel()), nullptr);
        EXPECT_EQ (slider.getTextFromValue (slider.getValue()), texts[i]);
        EXPECT_EQ (slider.getMinimum(), parameter (p, faderParameterIds[i]).getNormalisableRange().start);
        EXPECT_EQ (slider.getMaximum(), parameter (p, faderParameterIds[i]).getNormalisableRange().end);
        // The float literal matters: the interval is a float widened to double, and 0.1f widened
        // is not equal to the double 0.1.
        EXPECT_EQ (slider.getInterval(), 0.1f);

        // The value box: 64 x 18, centred below the fader.
        juce::Component* box = nullptr;
        // The slider has no accessor for its value box, so it is picked out as the child that is a
        // label.
        for (auto* child : slider.getChildren())
            if (dynamic_cast<juce::Label*> (child) != nullptr)
                box = child;
        ASSERT_NE (box, nullptr);
        // Centred in the slider's width, (114 - 64) / 2 = 25, and flush with its bottom, 296 - 18
        // = 278.
        EXPECT_EQ (box->getBounds(), juce::Rectangle<int> (25, 278, 64, 18));
    }
    auto& clip = clipButtonOf (e);
    EXPECT_EQ (clip.getButtonText(), "CLIP");
    EXPECT_EQ (clip.findColour (juce::ToggleButton::textColourId), juce::Colour (0xffe0e0e0));
    EXPECT_EQ (clip.findColour (juce::ToggleButton::tickColourId), juce::Colour (0xffd4a04a));
    EXPECT_FALSE (clip.getToggleState());
}

TEST (Editor, FadersFollowTheirParametersBothWays)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    const float plainValues[] = { -7.5f, 81.2f, 33.3f, 12.0f };
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (faderParameterIds[i]);
        auto& slider = sliderOf (e, i);
        // This runs on the message thread, where the slider is updated before the call returns, so
        // no messages need pumping.
        setPlain (p, faderParameterIds[i], plainValues[i]);
        EXPECT_NEAR (slider.getValue(), plainValues[i], 1.0e-4);

        // A synchronous notification reaches the parameter before the next line reads it. The
        // values 4 to 7 differ from those set above, so a fader that ignored the change would be
        // noticed.
        slider.setValue (4.0 + i, juce::sendNotificationSync);
        EXPECT_NEAR (plain (p, faderParameterIds[i]), 4.0f + static_cast<float> (i), 1.0e-4f);
    }
}

TEST (Editor, DraggingAFaderIsOneGesture)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    auto& slider = sliderOf (e, 1);
    GestureRecorder recorder (parameter (p, "effect"));

    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    // With the default of 50 the thumb is centred at y 139, halfway down a track that runs from 12
    // to 266, so the press lands on it.
    const juce::Point<float> start (57.0f, 139.0f);
    slider.mouseDown (mouseEvent (slider, start, left, 1, start));
    // Six moves upwards, at y 135, 120, 105, 90, 75 and 60, which raise the value.
    for (float y = 135.0f; y >= 60.0f; y -= 15.0f)
        slider.mouseDrag (mouseEvent (slider, { 57.0f, y }, left, 1, start));
    slider.mouseUp (mouseEvent (slider, { 57.0f, 60.0f }, juce::ModifierKeys(), 1, start));

    EXPECT_GT (plain (p, "effect"), 50.0f);
    ASSERT_GE (recorder.events.size(), 3u);
    EXPECT_EQ (recorder.events.front(), '[');
    EXPECT_EQ (recorder.events.back(), ']');
    // Searching from index 1 for a bracket or a "V" must first hit the closing bracket at the very
    // end. "[vvv]" passes, while "[v][v]" stops at index 2 and a change outside the gesture stops
    // at its "V".
    EXPECT_EQ (recorder.events.find_first_of ("V[]", 1), recorder.events.size() - 1) << recorder.events;
}

TEST (Editor, DoubleClickAndAltClickReturnToTheDefault)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    for (const bool altClick : { false, true })
    {
        for (int i = 0; i < 4; ++i)
        {
            auto& slider = sliderOf (e, i);
            // Moves the fader off its default first, as otherwise a click that did nothing would
            // pass.
            setPlain (p, faderParameterIds[i], 10.0f);
            const juce::Point<float> at (57.0f, 100.0f);
            if (altClick)
            {
                const juce::ModifierKeys mods (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
                // The reset by Alt-click belongs to the press; the release follows with the button
                // no longer held, as a real mouse would send it.
                slider.mouseDown (mouseEvent (slider, at, mods, 1, at));
                slider.mouseUp (mouseEvent (slider, at, juce::ModifierKeys (juce::ModifierKeys::altModifier), 1, at));
            }
            else
            {
                // The handler is called directly, so the result does not depend on the system's
                // double-click interval.
                slider.mouseDoubleClick (mouseEvent (slider, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 2, at));
            }
            const float expected = i == 1 ? 50.0f : 0.0f;
            EXPECT_EQ (plain (p, faderParameterIds[i]), expected) << faderParameterIds[i] << (altClick ? " alt-click" : " double-click");
            EXPECT_EQ (slider.getTextFromValue (slider.getValue()), i == 1 ? "50.0" : "0.0");
        }
    }
}

TEST (Editor, ClipSwitchFollowsItsParameterBothWays)
{
#if JUCE_WINDOWS
    // Under Wine the framework's posted-message queue stops delivering after its first
    // batch in this sequence (a callAsync made after it never runs, whatever the wait),
    // so the second click never arrives; the switch is checked on Linux and through the
    // hosted VST3's parameter there.
    if (GetProcAddress (GetModuleHandleA ("ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "posted messages stall under Wine in this sequence";
#endif
    PlumpifierAudioProcessor p;
    Editor e (p);
    auto& clip = clipButtonOf (e);
    GestureRecorder recorder (parameter (p, "clip"));

    // triggerClick only posts a message, so the state changes once the queue has been pumped. The
    // second click must wait for the first to arrive, or its wait would end at once on the switch
    // still being off.
    clip.triggerClick();
    pumpUntil ([&] { return clip.getToggleState(); });
    EXPECT_TRUE (clip.getToggleState());
    EXPECT_EQ (plain (p, "clip"), 1.0f);
    clip.triggerClick();
    pumpUntil ([&] { return ! clip.getToggleState(); });
    EXPECT_FALSE (clip.getToggleState());
    EXPECT_EQ (plain (p, "clip"), 0.0f);
    // Each click is a gesture of its own with exactly one value change inside it.
    EXPECT_EQ (recorder.events, "[v][v]");

    // The switch turns on from 0.5 upwards. Both values are set on the message thread and need no
    // pumping.
    setNormalised (p, "clip", 0.5f);
    EXPECT_TRUE (clip.getToggleState());
    setNormalised (p, "clip", 0.49f);
    EXPECT_FALSE (clip.getToggleState());
}

TEST (Editor, ChangesFromOtherThreadsArriveOnTheMessageThread)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    std::thread host ([&] {
        setPlain (p, "curve", -20.0f);
        setPlain (p, "clip", 1.0f);
    });
    host.join();
    // The changes were made on another thread, so the controls are updated by a message that only
    // runs here. Joining first makes sure that both have been posted.
    pumpMessages (50);
    EXPECT_NEAR (sliderOf (e, 2).getValue(), -20.0, 1.0e-4);
    EXPECT_TRUE (clipButtonOf (e).getToggleState());
}

TEST (Editor, UnknownParameterIdLeavesTheFaderUnbound)
{
    PlumpifierAudioProcessor p;
    Editor e (p);
    // Owned by the test and not by the editor. Being declared after the editor, it is destroyed
    // first.
    Editor::LabeledFader stray;
    e.setupFader (stray, "drive", "DRIVE");
    EXPECT_EQ (stray.label.getText(), "DRIVE");
    EXPECT_TRUE (stray.slider.isVisible());
    // The slider is set up and visible but has no parameter behind it, so moving it must leave the
    // four real ones at their defaults.
    stray.slider.setValue (7.0, juce::sendNotificationSync);
    for (const char* id : faderParameterIds)
        EXPECT_EQ (plain (p, id), id == std::string ("effect") ? 50.0f : 0.0f);
    // Takes the stray controls out of the editor again before they are destroyed, so that it is
    // left with the children it made itself.
    stray.slider.setLookAndFeel (nullptr);
    e.removeChildComponent (&stray.slider);
    e.removeChildComponent (&stray.label);
}

TEST (Editor, DeferredRefreshRunsOnceAndSkipsAClosedEditor)
{
    PlumpifierAudioProcessor p;
    struct VisibilityCounter : juce::ComponentListener
    {
        void componentVisibilityChanged (juce::Component&) override { ++changes; }
        int changes = 0;
    };

    auto e = std::make_unique<Editor> (p);
    // One counter serves all four sliders. It is attached before any messages run, because the
    // refresh is queued while the editor is being built and would otherwise go uncounted.
    VisibilityCounter counter;
    for (int i = 0; i < 4; ++i)
        sliderOf (*e, i).addComponentListener (&counter);
    pumpMessages();
    // Four sliders times two changes. The second pump below must add nothing, which shows that the
    // refresh does not queue itself again.
    EXPECT_EQ (counter.changes, 8) << "each slider hidden and shown once";
    pumpMessages();
    EXPECT_EQ (counter.changes, 8);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (sliderOf (*e, i).isVisible());
        sliderOf (*e, i).removeComponentListener (&counter);
    }
    e.reset();

    // Closed before the message loop runs: the pending refresh must find nothing to touch.
    for (int i = 0; i < 20; ++i)
        std::make_unique<Editor> (p).reset();
    // Nothing is compared here: the test passes if the 20 refreshes left in the queue run without
    // touching a deleted editor.
    pumpMessages();
}

TEST (Editor, OpeningAndClosingManyTimesKeepsNothingAlive)
{
    PlumpifierAudioProcessor p;
    FaceFaderLookAndFeel probe;
    ASSERT_TRUE (probe.getFaceImage().isValid());
    // Counts the holders of the shared pixel data, the probe among them, while no editor is open.
    // The probe stays alive throughout so that there is a fixed image to count on.
    const int baseline = probe.getFaceImage().getReferenceCount();

    for (int i = 0; i < 100; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 520);
        // An editor that shares the picture adds exactly one holder. One that decoded its own copy
        // would leave the count at the baseline, and one that was never released would push it
        // higher with each pass.
        EXPECT_EQ (probe.getFaceImage().getReferenceCount(), baseline + 1) << "the picture is decoded once and shared";
    }
    pumpMessages();
    EXPECT_EQ (probe.getFaceImage().getReferenceCount(), baseline);
    EXPECT_EQ (p.getActiveEditor(), nullptr);
}
