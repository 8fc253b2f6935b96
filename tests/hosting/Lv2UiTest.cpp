// The LV2's X11 UI as a host runs it: the library loaded from the bundle with dlopen,
// the UI embedded in a top-level window of ours, driven by our idle calls, its picture
// read back from the X server and the mouse moved with XTest. Checks what a host relies
// on: the widget inside the host's window at the editor's size, a port the host changes
// moving its fader with nothing written back, a fader the user drags writing its port
// through the host between touch calls, and the window closed and opened again. Nothing
// of the product is linked; run it on a display of its own (hosting/with-display.sh).

#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

// GoogleTest first: Xlib defines macros (None, Bool, Status) that its names would clash with.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char* const uiUri = "https://orvanic.example/plugins/plumpifier:UI";

// The bundle this build made, unless the environment names an installed one.
std::string bundlePath()
{
    const char* named = std::getenv ("PLUMPIFIER_LV2_BUNDLE");
    return named != nullptr && *named != 0 ? named : PLUMPIFIER_LV2_BUNDLE;
}

// The control ports, and the values a host sends when it opens the UI.
enum Port : uint32_t
{
    input = 0,
    effect = 1,
    curve = 2,
    clip = 3,
    output = 4
};

constexpr std::array<float, 5> defaults { 0.0f, 50.0f, 0.0f, 0.0f, 0.0f };

// The editor's layout: 520 x 440, the four faders side by side in equal columns between
// x = 16 and the width less 16, below the 72-pixel header and above the clip switch.
constexpr int editorWidth = 520;
constexpr int editorHeight = 440;

struct Area
{
    int x, y, width, height;
};

Area faderColumn (int index)
{
    constexpr int left = 16, top = 72, bottom = 390;
    constexpr int columnWidth = (editorWidth - 32) / 4;
    return { left + index * columnWidth, top, columnWidth, bottom - top };
}

// The window's pixels as the X server holds them.
struct Picture
{
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;

    unsigned long at (int x, int y) const { return pixels[(size_t) (y * width + x)]; }
    bool operator== (const Picture& other) const { return width == other.width && height == other.height && pixels == other.pixels; }
};

// X errors the next request may cause, caught instead of ending the program (the
// framework installs its own handler, which ignores them, while a UI is open).
class XErrorTrap
{
public:
    explicit XErrorTrap (Display* d) : display (d)
    {
        XSync (display, False);
        lastError = Success;
        previous = XSetErrorHandler ([] (Display*, XErrorEvent* event) {
            lastError = event->error_code;
            return 0;
        });
    }

    ~XErrorTrap() { XSetErrorHandler (previous); }

    int error()
    {
        XSync (display, False);
        return lastError;
    }

private:
    Display* display;
    XErrorHandler previous;
    static inline int lastError = Success;
};

// Empty while the window is not on screen (the UI maps it from the host's idle calls).
Picture grab (Display* display, Window window)
{
    XWindowAttributes attributes {};
    Picture picture;

    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return picture;

    XErrorTrap trap (display);
    XImage* image = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);

    if (image == nullptr || trap.error() != Success)
    {
        if (image != nullptr)
            XDestroyImage (image);

        return picture;
    }

    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.reserve ((size_t) (picture.width * picture.height));

    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.pixels.push_back (XGetPixel (image, x, y));

    XDestroyImage (image);
    return picture;
}

int changedPixels (const Picture& a, const Picture& b, Area area)
{
    int count = 0;

    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x)
            count += a.at (x, y) != b.at (x, y) ? 1 : 0;

    return count;
}

bool windowExists (Display* display, Window window)
{
    XErrorTrap trap (display);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, window, &attributes);
    return trap.error() == Success;
}

std::vector<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        XFree (children);
    }

    return result;
}

// What the UI asked of the host.
struct Write
{
    uint32_t port, size, format;
    float value;
};

struct HostLog
{
    std::vector<Write> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
    std::vector<std::pair<int, int>> resizes;

    // A UI calls its host on the thread the host runs it on, never on one of its own.
    const std::thread::id hostThread = std::this_thread::get_id();
    int callsFromOtherThreads = 0;

    void noteThread() { callsFromOtherThreads += std::this_thread::get_id() == hostThread ? 0 : 1; }
};

// The UI library, loaded once as a host loads it.
struct UiLibrary
{
    void* handle = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    std::string error;

    UiLibrary()
    {
        const std::string binary = bundlePath() + "/libPlumpifier.so";
        handle = dlopen (binary.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            error = std::string ("cannot load ") + binary + ": " + dlerror();
            return;
        }

        const auto entry = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (handle, "lv2ui_descriptor"));

        if (entry == nullptr)
        {
            error = binary + " exports no lv2ui_descriptor";
            return;
        }

        for (uint32_t index = 0; descriptor == nullptr; ++index)
        {
            const auto* candidate = entry (index);

            if (candidate == nullptr)
                break;

            if (std::strcmp (candidate->URI, uiUri) == 0)
                descriptor = candidate;
        }

        if (descriptor == nullptr)
        {
            error = std::string ("no UI ") + uiUri + " in " + binary;
            return;
        }

        if (descriptor->extension_data != nullptr)
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));

        if (idle == nullptr)
            error = "the UI has no idle interface";
    }

    ~UiLibrary()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    bool usable() const { return error.empty(); }
};

struct Features
{
    bool parent = true, resize = true, touch = true;
};

// One opening of the UI in the host's window, closed (cleanup) when it goes.
class OpenUi
{
public:
    OpenUi (const UiLibrary& lib, Display* d, Window parentWindow, Features given = {}) : library (lib), display (d)
    {
        resizeFeature.handle = &log;
        resizeFeature.ui_resize = [] (LV2UI_Feature_Handle host, int width, int height) {
            static_cast<HostLog*> (host)->noteThread();
            static_cast<HostLog*> (host)->resizes.emplace_back (width, height);
            return 0;
        };
        touchFeature.handle = &log;
        touchFeature.touch = [] (LV2UI_Feature_Handle host, uint32_t port, bool grabbed) {
            static_cast<HostLog*> (host)->noteThread();
            static_cast<HostLog*> (host)->touches.emplace_back (port, grabbed);
        };

        const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (static_cast<uintptr_t> (parentWindow)) };
        const LV2_Feature idle { LV2_UI__idleInterface, nullptr };
        const LV2_Feature resize { LV2_UI__resize, &resizeFeature };
        const LV2_Feature touch { LV2_UI__touch, &touchFeature };

        std::vector<const LV2_Feature*> features { &idle };

        if (given.parent)
            features.push_back (&parent);
        if (given.resize)
            features.push_back (&resize);
        if (given.touch)
            features.push_back (&touch);

        features.push_back (nullptr);

        LV2UI_Widget widgetPointer = nullptr;
        handle = library.descriptor->instantiate (library.descriptor, "https://orvanic.example/plugins/plumpifier", bundlePath().c_str(), &OpenUi::write, &log,
                                                  &widgetPointer, features.data());
        widget = static_cast<Window> (reinterpret_cast<uintptr_t> (widgetPointer));
    }

    ~OpenUi() { close(); }

    void close()
    {
        if (handle != nullptr)
            library.descriptor->cleanup (handle);

        handle = nullptr;
    }

    bool isOpen() const { return handle != nullptr; }

    void portEvent (uint32_t port, float value) { library.descriptor->port_event (handle, port, sizeof (float), 0, &value); }

    void sendDefaults()
    {
        for (uint32_t port = 0; port < defaults.size(); ++port)
            portEvent (port, defaults[port]);
    }

    // The host's idle calls, every few milliseconds for a while.
    void idleFor (milliseconds duration)
    {
        const auto end = Clock::now() + duration;

        do
        {
            const int result = library.idle->idle (handle);
            ASSERT_EQ (result, 0) << "the UI asked to be closed";
            std::this_thread::sleep_for (milliseconds (4));
        } while (Clock::now() < end);
    }

    // Idles until the picture has stayed the same for a while (the framework repaints
    // from timers and posted messages, which only the idle calls run); given the picture
    // before a change, first until the picture differs from it, so a slow repaint is
    // waited for rather than taken as no change.
    Picture settledPicture (const Picture* before = nullptr)
    {
        const auto deadline = Clock::now() + std::chrono::seconds (10);
        Picture last;
        auto unchangedSince = Clock::now();

        while (Clock::now() < deadline)
        {
            idleFor (milliseconds (40));
            auto next = grab (display, widget);
            const bool waiting = next.pixels.empty() || (before != nullptr && next == *before);

            if (waiting || ! (next == last))
            {
                last = std::move (next);
                unchangedSince = Clock::now();
            }
            else if (Clock::now() - unchangedSince >= milliseconds (400))
            {
                return last;
            }
        }

        ADD_FAILURE() << (last.pixels.empty()     ? "the widget's picture could not be read"
                              : before != nullptr ? "the picture did not change in 10 s"
                                                  : "the picture kept changing for 10 s");
        return last;
    }

    Window widget = 0;
    HostLog log;

private:
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
    {
        float value = 0.0f;

        if (size == sizeof (float) && buffer != nullptr)
            std::memcpy (&value, buffer, sizeof (float));

        static_cast<HostLog*> (controller)->noteThread();
        static_cast<HostLog*> (controller)->writes.push_back ({ port, size, format, value });
    }

    const UiLibrary& library;
    Display* display;
    LV2UI_Handle handle = nullptr;
    LV2UI_Resize resizeFeature {};
    LV2UI_Touch touchFeature {};
};

// Where a fader's thumb is drawn at its current value, found by comparing the picture
// at that value with one at another value, where the thumb is elsewhere. Rows in which
// many pixels of the column differ belong to a thumb (the groove and its fill are 6
// pixels wide); they make one band per thumb, plus a shorter one for the value's text
// below. The thumb wanted is the upper or the lower of the two tall bands, and its
// centre is the middle of the pixels that differ there.
struct Point
{
    int x, y;
};

Point thumbCentre (const Picture& here, const Picture& elsewhere, Area column, bool upper)
{
    struct Band
    {
        int top = 0, bottom = 0;
        long sumX = 0, sumY = 0, count = 0;
    };
    std::vector<Band> bands;

    for (int y = column.y; y < column.y + column.height; ++y)
    {
        long sumX = 0, count = 0;

        for (int x = column.x; x < column.x + column.width; ++x)
        {
            if (here.at (x, y) != elsewhere.at (x, y))
            {
                sumX += x;
                ++count;
            }
        }

        if (count < 12)
            continue;

        if (bands.empty() || y - bands.back().bottom > 4)
            bands.push_back ({ y, y });

        auto& band = bands.back();
        band.bottom = y;
        band.sumX += sumX;
        band.sumY += (long) y * count;
        band.count += count;
    }

    bands.erase (std::remove_if (bands.begin(), bands.end(), [] (const Band& band) { return band.bottom - band.top < 30; }), bands.end());

    if (bands.size() != 2)
    {
        ADD_FAILURE() << "expected the thumb in two places, found " << bands.size() << " bands of changed rows";
        return { -1, -1 };
    }

    const auto& band = upper ? bands.front() : bands.back();
    return { (int) (band.sumX / band.count), (int) (band.sumY / band.count) };
}

class Lv2Ui : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        display = XOpenDisplay (nullptr);

        if (display != nullptr)
            library = new UiLibrary();
    }

    static void TearDownTestSuite()
    {
        delete library;
        library = nullptr;

        if (display != nullptr)
            XCloseDisplay (display);

        display = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE (display, nullptr) << "no X display (run the test through hosting/with-display.sh)";
        ASSERT_TRUE (library->usable()) << library->error;

        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (display, &event, &error, &major, &minor)) << "the X server has no XTest";

        // The host's top-level window, larger than the UI, with the mouse outside it.
        const int screen = DefaultScreen (display);
        parent = XCreateSimpleWindow (display, RootWindow (display, screen), 0, 0, 600, 500, 0, BlackPixel (display, screen), BlackPixel (display, screen));
        XSelectInput (display, parent, StructureNotifyMask);
        XMapWindow (display, parent);

        XEvent mapped {};
        do
            XWindowEvent (display, parent, StructureNotifyMask, &mapped);
        while (mapped.type != MapNotify);

        movePointer (DisplayWidth (display, screen) - 10, DisplayHeight (display, screen) - 10);
    }

    void TearDown() override
    {
        if (parent != 0)
            XDestroyWindow (display, parent);

        if (display != nullptr)
            XSync (display, False);
    }

    void movePointer (int x, int y)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XFlush (display);
    }

    void pressButton (bool down)
    {
        XTestFakeButtonEvent (display, 1, down ? True : False, CurrentTime);
        XFlush (display);
    }

    Point onScreen (Window window, Point point)
    {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates (display, window, DefaultRootWindow (display), point.x, point.y, &x, &y, &child);
        return { x, y };
    }

    static inline Display* display = nullptr;
    static inline UiLibrary* library = nullptr;
    Window parent = 0;
};

TEST_F (Lv2Ui, OpensInsideTheHostsWindowAtTheEditorsSize)
{
    {
        OpenUi withoutParent (*library, display, parent, { false, true, true });
        EXPECT_FALSE (withoutParent.isOpen()) << "instantiated without ui:parent";
        EXPECT_TRUE (childrenOf (display, parent).empty());
    }

    OpenUi ui (*library, display, parent);
    ASSERT_TRUE (ui.isOpen());
    ASSERT_NE (ui.widget, 0u);

    const auto children = childrenOf (display, parent);
    EXPECT_NE (std::find (children.begin(), children.end(), ui.widget), children.end()) << "the widget is not a child of the host's window";

    ui.sendDefaults();
    const auto picture = ui.settledPicture();

    XWindowAttributes attributes {};
    ASSERT_NE (XGetWindowAttributes (display, ui.widget, &attributes), 0);
    EXPECT_EQ (attributes.width, editorWidth);
    EXPECT_EQ (attributes.height, editorHeight);
    EXPECT_EQ (attributes.map_state, IsViewable);
    EXPECT_EQ (ui.log.resizes, (std::vector<std::pair<int, int>> { { editorWidth, editorHeight } }));

    // Drawn: the header, the panel, four faces and their captions, not a blank window.
    const std::set<unsigned long> colours (picture.pixels.begin(), picture.pixels.end());
    EXPECT_GT (colours.size(), 100u);
    EXPECT_TRUE (ui.log.writes.empty());
}

TEST_F (Lv2Ui, APortTheHostChangesMovesItsFaderAndIsNotWrittenBack)
{
    OpenUi ui (*library, display, parent);
    ASSERT_TRUE (ui.isOpen());
    ui.sendDefaults();
    const auto before = ui.settledPicture();

    ui.portEvent (Port::input, 24.0f);
    const auto after = ui.settledPicture (&before);

    EXPECT_GT (changedPixels (before, after, faderColumn (0)), 500) << "the INPUT fader did not move";

    for (int column = 1; column < 4; ++column)
        EXPECT_EQ (changedPixels (before, after, faderColumn (column)), 0) << "fader column " << column << " changed";

    EXPECT_TRUE (ui.log.writes.empty()) << ui.log.writes.size() << " writes back to the host, the first to port " << ui.log.writes.front().port;
    EXPECT_TRUE (ui.log.touches.empty());
}

TEST_F (Lv2Ui, DraggingAFaderWritesItsPortThroughTheHost)
{
    OpenUi ui (*library, display, parent);
    ASSERT_TRUE (ui.isOpen());
    ui.sendDefaults();
    const auto atHalf = ui.settledPicture();
    ui.portEvent (Port::effect, 0.0f);
    const auto atZero = ui.settledPicture (&atHalf);
    ui.portEvent (Port::effect, defaults[Port::effect]);
    ui.settledPicture (&atZero);
    ASSERT_TRUE (ui.log.writes.empty());

    const Point thumb = thumbCentre (atHalf, atZero, faderColumn (1), true);
    ASSERT_GE (thumb.x, 0);
    const Point start = onScreen (ui.widget, thumb);

    movePointer (start.x, start.y);
    ui.idleFor (milliseconds (100));
    pressButton (true);
    ui.idleFor (milliseconds (100));

    for (int step = 1; step <= 8; ++step)
    {
        movePointer (start.x, start.y + 8 * step);
        ui.idleFor (milliseconds (30));
    }

    pressButton (false);
    ui.idleFor (milliseconds (200));

    ASSERT_FALSE (ui.log.writes.empty()) << "the drag wrote nothing to the host";

    for (const auto& write : ui.log.writes)
    {
        EXPECT_EQ (write.port, Port::effect);
        EXPECT_EQ (write.size, sizeof (float));
        EXPECT_EQ (write.format, 0u);
        EXPECT_GE (write.value, 0.0f);
        EXPECT_LE (write.value, 100.0f);
    }

    EXPECT_LT (ui.log.writes.back().value, defaults[Port::effect]);
    EXPECT_EQ (ui.log.touches, (std::vector<std::pair<uint32_t, bool>> { { Port::effect, true }, { Port::effect, false } }));
    EXPECT_EQ (ui.log.callsFromOtherThreads, 0);
}

TEST_F (Lv2Ui, ClosesAndOpensAgainInTheSameWindow)
{
    OpenUi first (*library, display, parent);
    ASSERT_TRUE (first.isOpen());
    first.sendDefaults();
    const auto firstPicture = first.settledPicture();
    const Window firstWidget = first.widget;
    first.close();

    EXPECT_FALSE (windowExists (display, firstWidget)) << "the widget outlived cleanup";
    EXPECT_TRUE (childrenOf (display, parent).empty());

    // A host that offers only what the UI requires.
    OpenUi second (*library, display, parent, { true, false, false });
    ASSERT_TRUE (second.isOpen());
    second.sendDefaults();
    const auto secondPicture = second.settledPicture();
    EXPECT_TRUE (secondPicture == firstPicture) << "the window drew differently the second time";

    second.portEvent (Port::output, -24.0f);
    EXPECT_GT (changedPixels (secondPicture, second.settledPicture (&secondPicture), faderColumn (3)), 500) << "the reopened UI does not follow its ports";
    EXPECT_TRUE (second.log.writes.empty());
}
} // namespace
