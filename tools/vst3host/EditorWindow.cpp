/*
 * Opens a plug-in's editor in a window of the host, lets a caller's function work with it through
 * a driver, and takes everything down again. runEditor holds that sequence for all systems. What
 * differs between X11 and Windows sits behind HostWindow, WindowDriver and a set of functions with
 * the same names, chosen at compile time. EditorFrame is the host as the editor sees it, and the
 * timers and descriptors registered with it are served only while a driver ticks. An editor whose
 * driver is not ticked therefore stands still.
 */
#include "EditorWindow.hpp"

#include "HostObject.hpp"
#include "ImageFile.hpp"

#include <algorithm>
#include <vector>

#if WENOLA_HOST_HAS_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/select.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace wenola::host {

namespace {

// The longest a tick waits. Registered timers can shorten the wait but not lengthen it.
constexpr uint64_t defaultTickMilliseconds = 16;
// Window size for an editor whose get_size fails or answers an empty rectangle.
constexpr int fallbackWidth = 640;
constexpr int fallbackHeight = 480;

// The plug frame the editor is attached to, which also serves as the host's run loop.
class EditorFrame final : public HostObject {
public:
    // The interval only shortens the wait of a tick. No due time is kept, since every tick fires
    // all timers.
    struct Timer {
        v3_timer_handler** handler;
        uint64_t intervalMs;
    };
    struct FdHandler {
        v3_event_handler** handler;
        int fd;
    };

    EditorFrame() : HostObject(false)
    {
        // A VST 3 interface pointer leads to a table of functions that begins with the three of
        // v3_funknown. Each struct lays out one such table, with the interface's own functions
        // behind them.
        struct FrameTable {
            v3_funknown unknown;
            v3_plugin_frame frame;
        };
        struct LoopTable {
            v3_funknown unknown;
            v3_run_loop loop;
        };
        // Entries are matched by position, so they must stay in the order in which the interface
        // structs declare them. Both tables are static, because they hold no data of a single
        // frame.
        static const FrameTable frameTable = {{&queryOf, &refOf, &unrefOf}, {&resizeView}};
        static const LoopTable loopTable = {{&queryOf, &refOf, &unrefOf},
                                            {&registerEventHandler, &unregisterEventHandler, &registerTimer,
                                             &unregisterTimer}};
        // Pairs each table with this object, which is how the static functions get from `self`
        // back to the frame. A copied frame would hand out faces that still name the original.
        frameFace_ = {&frameTable, this};
        loopFace_ = {&loopTable, this};
    }
    ~EditorFrame() override
    {
        // Drops the references of handlers that the plug-in did not unregister. In runEditor this
        // happens after the view has been released, because the frame lives until the function
        // returns.
        for (const Timer& t : timers_)
            v3_cpp_obj_unref(t.handler);
        for (const FdHandler& h : fdHandlers_)
            v3_cpp_obj_unref(h.handler);
    }

    v3_plugin_frame** frame() { return as<v3_plugin_frame>(frameFace_); }
    std::vector<Timer> timers_;
    std::vector<FdHandler> fdHandlers_;
    // Counts registrations and is not lowered by unregisterTimer, so it still tells whether the
    // editor ever asked for a timer after it has cleaned up.
    int timersRegistered_ = 0;
    // Set by the window code: what a resize request does to the host window.
    void (*onResize)(void* context, int width, int height) = nullptr;
    void* resizeContext = nullptr;

private:
    // One object with two interfaces: the editor gets the frame and queries it for the run loop.
    // The base interface is answered with the same face each time, as object identity requires.
    // Null stands for an interface this object does not have.
    Face* faceFor(const v3_tuid iid) override
    {
        if (sameId(iid, v3_funknown_iid) || sameId(iid, v3_plugin_frame_iid))
            return &frameFace_;
        if (sameId(iid, v3_run_loop_iid))
            return &loopFace_;
        return nullptr;
    }

    static v3_result V3_API resizeView(void* self, v3_plugin_view** view, v3_view_rect* rect)
    {
        EditorFrame& frame = ownerOf<EditorFrame>(self);
        // An empty or inverted rectangle is refused before anything changes, so the host window
        // keeps a positive size.
        if (view == nullptr || rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
            return V3_INVALID_ARG;
        // The host window is resized first and the view is told afterwards, so the new area is
        // there when on_size runs. The view's own answer goes back to the caller.
        if (frame.onResize != nullptr)
            frame.onResize(frame.resizeContext, rect->right - rect->left, rect->bottom - rect->top);
        return v3_cpp_obj(view)->on_size(view, rect);
    }
    static v3_result V3_API registerEventHandler(void* self, v3_event_handler** handler, int fd)
    {
        if (handler == nullptr || fd < 0)
            return V3_INVALID_ARG;
        // The list keeps the pointer beyond this call, so it takes a reference, given back on
        // unregistering or in the destructor.
        v3_cpp_obj_ref(handler);
        ownerOf<EditorFrame>(self).fdHandlers_.push_back({handler, fd});
        return V3_OK;
    }
    static v3_result V3_API unregisterEventHandler(void* self, v3_event_handler** handler)
    {
        auto& list = ownerOf<EditorFrame>(self).fdHandlers_;
        // Removes the first entry with this handler. A handler registered for two descriptors
        // needs two calls.
        const auto found = std::find_if(list.begin(), list.end(), [&](const FdHandler& h) { return h.handler == handler; });
        if (found == list.end())
            return V3_INVALID_ARG;
        list.erase(found);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }
    // An interval of 0 is accepted as it is; idleTick counts it as 1 ms.
    static v3_result V3_API registerTimer(void* self, v3_timer_handler** handler, uint64_t ms)
    {
        if (handler == nullptr)
            return V3_INVALID_ARG;
        v3_cpp_obj_ref(handler);
        EditorFrame& frame = ownerOf<EditorFrame>(self);
        frame.timers_.push_back({handler, ms});
        ++frame.timersRegistered_;
        return V3_OK;
    }
    static v3_result V3_API unregisterTimer(void* self, v3_timer_handler** handler)
    {
        auto& list = ownerOf<EditorFrame>(self).timers_;
        const auto found = std::find_if(list.begin(), list.end(), [&](const Timer& t) { return t.handler == handler; });
        if (found == list.end())
            return V3_INVALID_ARG;
        // The entry goes before the reference does, because the unref may destroy the handler and
        // the list must not hold a dead pointer.
        list.erase(found);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }

    Face frameFace_;
    Face loopFace_;
};

#if WENOLA_HOST_HAS_X11

// The host's window the editor is attached to, with one set of calls per system (open, resize,
// close, idle tick and a driver), so the editor's life in runEditor is the same everywhere.
struct HostWindow {
    Display* display = nullptr;
    Window window = 0;
    int width = 0;
    int height = 0;

    // On X11 the parent is handed over as the window's number cast to a pointer, not as the
    // address of anything.
    void* nativeHandle() const { return reinterpret_cast<void*>(window); }
};

// False with the reason (NoDisplay) when there is no display. Asked before the editor is asked
// anything about its window, which it cannot answer without a display.
bool connectDisplay(HostWindow& window, EditorRun& run)
{
    // A null name makes Xlib take the display from the DISPLAY variable.
    window.display = XOpenDisplay(nullptr);
    if (window.display == nullptr) {
        run.result = EditorResult::NoDisplay;
        run.message = "no X display (set DISPLAY or run under xvfb-run)";
        return false;
    }
    return true;
}

bool openWindow(HostWindow& window, EditorRun&)
{
    const int screen = DefaultScreen(window.display);
    window.window = XCreateSimpleWindow(window.display, RootWindow(window.display, screen), 0, 0, unsigned(window.width),
                                        unsigned(window.height), 0, BlackPixel(window.display, screen),
                                        BlackPixel(window.display, screen));
    XStoreName(window.display, window.window, "wenola-vst3host editor");
    XMapWindow(window.display, window.window);
    // Waits until the server has created and mapped the window. An editor with a display
    // connection of its own could otherwise use the id before the server knows it.
    XSync(window.display, False);
    return true;
}

void resizeWindow(HostWindow& window)
{
    XResizeWindow(window.display, window.window, unsigned(window.width), unsigned(window.height));
    XSync(window.display, False);
}

// The window goes first because destroying it needs the connection. runEditor calls this once the
// view is released.
void closeWindow(HostWindow& window)
{
    XDestroyWindow(window.display, window.window);
    XCloseDisplay(window.display);
}

// One idle tick: wait for the shortest timer interval (or a registered descriptor), serve the
// descriptors that are ready, fire every timer, and let our own window's events pass.
void idleTick(EditorFrame& frame, HostWindow& window)
{
    // With timers of 10 and 40 ms the tick waits at most 10 ms, and then both fire. Raising an
    // interval of 0 to 1 keeps the loop from spinning without a pause.
    uint64_t waitMs = defaultTickMilliseconds;
    for (const auto& t : frame.timers_)
        waitMs = std::min(waitMs, std::max<uint64_t>(t.intervalMs, 1));
    fd_set ready;
    FD_ZERO(&ready);
    // Without descriptors this stays -1, so select gets a count of 0 and merely sleeps for the
    // timeout.
    int highest = -1;
    for (const auto& h : frame.fdHandlers_) {
        FD_SET(h.fd, &ready);
        highest = std::max(highest, h.fd);
    }
    timeval timeout{long(waitMs / 1000), long((waitMs % 1000) * 1000)};
    // Zero means that the time ran out and a negative answer that the call failed. The set is read
    // in neither case.
    if (select(highest + 1, &ready, nullptr, nullptr, &timeout) > 0) {
        // A copy, because a handler may register or unregister from within its call, and changing
        // the vector would break the loop over it. The timers below are copied for the same
        // reason.
        const auto handlers = frame.fdHandlers_;
        for (const auto& h : handlers)
            if (FD_ISSET(h.fd, &ready))
                v3_cpp_obj(h.handler)->on_fd_is_set(h.handler, h.fd);
    }
    const auto timers = frame.timers_;
    for (const auto& t : timers)
        v3_cpp_obj(t.handler)->on_timer(t.handler);
    // The host needs none of its own events, but unread ones would pile up in the queue of this
    // connection.
    while (XPending(window.display) > 0) {
        XEvent event;
        XNextEvent(window.display, &event);
    }
}

// Returns the window as rows from the top, three bytes per pixel in the order red, green, blue;
// empty when the server gives no image.
std::vector<uint8_t> windowPixels(HostWindow& window)
{
    std::vector<uint8_t> rgb(std::size_t(window.width) * std::size_t(window.height) * 3, 0);
    XImage* image = XGetImage(window.display, window.window, 0, 0, unsigned(window.width), unsigned(window.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    // Brings a colour of any mask width to 0..255. Mask 0xF800 gives shift 11 and maximum 31, so a
    // stored 16 becomes 16 * 255 / 31 = 131. An eight-bit mask leaves the value as it is. The
    // early return for an empty mask is needed, as the shift loop would find no set bit to stop
    // at.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return uint8_t(0);
        int shift = 0;
        while (((mask >> shift) & 1) == 0)
            ++shift;
        const unsigned long maximum = mask >> shift;
        return uint8_t(((pixel & mask) >> shift) * 255 / maximum);
    };
    for (int y = 0; y < window.height; ++y)
        for (int x = 0; x < window.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = &rgb[(std::size_t(y) * std::size_t(window.width) + std::size_t(x)) * 3];
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);
    return rgb;
}


// Waits until the server has handled what was sent on this connection, so a step after the ticks
// finds it done.
void afterTicks(HostWindow& window) { XSync(window.display, False); }

// Any child of the host window counts as the editor's, since the host makes none itself. Xlib
// allocates the list of children, which must be freed although only its length matters.
bool editorWindowInside(HostWindow& window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(window.display, window.window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree(children);
    return count > 0;
}

std::string focusHolderOf(HostWindow& window)
{
    Window focus = 0;
    int revertTo = 0;
    // The answer can also be None or PointerRoot, which are not windows to query; the loop below
    // does not start for them.
    XGetInputFocus(window.display, &focus, &revertTo);
    if (focus == window.window)
        return "host";
    // Up from the focused window: inside ours when our window is one of its ancestors.
    for (Window at = focus; at != None && at != PointerRoot;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(window.display, at, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            XFree(children);
        // With the focus on a control inside the editor's window, the first round finds the
        // editor's window as parent, and the second finds ours. Reaching the root window without
        // meeting ours means that the focus belongs to another program.
        if (parent == window.window)
            return "editor";
        if (parent == root)
            break;
        at = parent;
    }
    return "elsewhere";
}

void giveHostFocus(HostWindow& window)
{
    XSetInputFocus(window.display, window.window, RevertToParent, CurrentTime);
    XSync(window.display, False);
}

#elif defined(_WIN32)

// A plain top-level window the editor's own (OpenGL) child window is attached to.
struct HostWindow {
    HWND window = nullptr;
    int width = 0;
    int height = 0;

    void* nativeHandle() const { return window; }
};

const wchar_t* const windowClassName = L"wenola-vst3host editor";

// The host draws at the display's scale, as hosts do: an unaware process is told 96 DPI by every
// call and stretched by the system, so the editor could never see the display's own DPI.
bool connectDisplay(HostWindow&, EditorRun&)
{
    // The static makes the call once per process. Windows wants it before windows are created,
    // which is why it belongs here: runEditor calls connectDisplay ahead of openWindow. The answer
    // is not used, so a refusal does not keep the editor from opening.
    static const bool aware = SetProcessDPIAware() != 0;
    (void)aware;
    return true;
}

bool openWindow(HostWindow& window, EditorRun& run)
{
    // Registering the same class name twice fails, so the first answer is kept for every later
    // window of the process.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
        windowClass.lpszClassName = windowClassName;
        return RegisterClassExW(&windowClass) != 0;
    }();
    if (registered)
        window.window = CreateWindowExW(0, windowClassName, L"wenola-vst3host editor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                        CW_USEDEFAULT, window.width, window.height, nullptr, nullptr,
                                        GetModuleHandleW(nullptr), nullptr);
    if (window.window == nullptr) {
        run.result = EditorResult::NoDisplay;
        run.message = "no window could be created (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Shows the window without activating it, so opening an editor does not take the focus from
    // the program in use.
    ShowWindow(window.window, SW_SHOWNOACTIVATE);
    return true;
}

void resizeWindow(HostWindow& window)
{
    SetWindowPos(window.window, nullptr, 0, 0, window.width, window.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void closeWindow(HostWindow& window) { DestroyWindow(window.window); }

// One idle tick: wait for the shortest timer interval or a message, fire every timer, and pass
// the messages of the thread's windows (the editor's own included) to their procedures. A window
// whose painting never validates it (OpenGL under wine) asks for WM_PAINT again at once, so a
// tick ends after one paint, like a frame, and passes a bounded number of messages.
constexpr int messagesPerTick = 64;

void idleTick(EditorFrame& frame, HostWindow&)
{
    uint64_t waitMs = defaultTickMilliseconds;
    for (const auto& t : frame.timers_)
        waitMs = std::min(waitMs, std::max<uint64_t>(t.intervalMs, 1));
    // Returns early when a message arrives, and the timers fire all the same. Under steady input
    // they therefore run more often than their intervals say.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(waitMs), QS_ALLINPUT);
    const auto timers = frame.timers_;
    for (const auto& t : timers)
        v3_cpp_obj(t.handler)->on_timer(t.handler);
    MSG message;
    // The null window takes messages for every window of this thread, which includes those
    // WindowDriver posts to the editor.
    for (int passed = 0; passed < messagesPerTick && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++passed) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
        // Tested after the dispatch, so the paint that ends the tick has been carried out.
        if (message.message == WM_PAINT)
            break;
    }
}

// Messages are dispatched on this very thread during the tick, so there is no server left to wait
// for.
void afterTicks(HostWindow&) {}

bool editorWindowInside(HostWindow& window) { return GetWindow(window.window, GW_CHILD) != nullptr; }

std::string focusHolderOf(HostWindow& window)
{
    // GetFocus knows only windows of the calling thread. With the focus in another program it
    // answers null, which counts as "elsewhere".
    const HWND focus = GetFocus();
    if (focus == window.window)
        return "host";
    return focus != nullptr && IsChild(window.window, focus) ? "editor" : "elsewhere";
}

void giveHostFocus(HostWindow& window) { SetFocus(window.window); }

#endif

#if WENOLA_HOST_HAS_X11 || defined(_WIN32)

// What the drivers of every system share: ticks of the host's run loop and the window's size.
class TickingDriver : public EditorDriver {
public:
    TickingDriver(EditorFrame& frame, HostWindow& window) : frame(frame), window(window) {}

    void tick(int count) override
    {
        // A count of 0 serves nothing and leaves only the afterTicks call.
        for (int i = 0; i < count; ++i)
            idleTick(frame, window);
        afterTicks(window);
    }
    // Read from the host window on each call, so a resize the editor asked for during a tick shows
    // at once. Callers should not keep an old size across ticks.
    int width() const override { return window.width; }
    int height() const override { return window.height; }
    bool editorHasWindow() override { return editorWindowInside(window); }
    std::string focusHolder() override { return focusHolderOf(window); }
    void focusHost() override { giveHostFocus(window); }

protected:
    EditorFrame& frame;
    HostWindow& window;
};

#endif

#if WENOLA_HOST_HAS_X11

// The driver of an open window; XTest input goes through its own display connection.
class WindowDriver final : public TickingDriver {
public:
    using TickingDriver::TickingDriver;

    std::vector<uint8_t> pixels() override
    {
        // Lets the server finish what this connection has sent before the picture is taken.
        XSync(window.display, False);
        return windowPixels(window);
    }
    bool movePointer(int x, int y) override
    {
        if (!hasXTest())
            return false;
        // The host window's place on the screen, so positions are the window's own pixels.
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(window.display, window.window, DefaultRootWindow(window.display), x, y, &rootX, &rootY,
                              &child);
        // XTest moves the real pointer, so the input reaches whichever window lies under that
        // point on the screen. True means that the event was sent, not that the editor reacted.
        XTestFakeMotionEvent(window.display, DefaultScreen(window.display), rootX, rootY, CurrentTime);
        XSync(window.display, False);
        return true;
    }
    bool button(int number, bool press) override
    {
        if (!hasXTest() || number < 1)
            return false;
        // The event carries no position and acts where the pointer is, so movePointer has to come
        // first.
        XTestFakeButtonEvent(window.display, unsigned(number), press ? True : False, CurrentTime);
        XSync(window.display, False);
        return true;
    }
    bool key(const std::string& keysymName, bool press) override
    {
        // Names are case-sensitive keysym names such as "Return". An unknown name gives NoSymbol,
        // and a symbol that is on no key of the current layout gives key code 0; both end in
        // false. The code stands for the physical key, so a capital letter needs Shift_L held down
        // as well.
        const KeySym keysym = XStringToKeysym(keysymName.c_str());
        const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(window.display, keysym);
        if (!hasXTest() || code == 0)
            return false;
        XTestFakeKeyEvent(window.display, code, press ? True : False, CurrentTime);
        XSync(window.display, False);
        return true;
    }

private:
    bool hasXTest()
    {
        int event = 0, error = 0, major = 0, minor = 0;
        return XTestQueryExtension(window.display, &event, &error, &major, &minor) != 0;
    }
};

#elif defined(_WIN32)

// Pointer input as the window messages a mouse makes, posted to the window under the pointer
// (the editor's own) and passed on by the idle ticks; no pictures (wine shows no OpenGL child
// window) and no keys.
class WindowDriver final : public TickingDriver {
public:
    using TickingDriver::TickingDriver;

    // The empty picture is what callers take as "cannot be read".
    std::vector<uint8_t> pixels() override { return {}; }
    bool movePointer(int x, int y) override
    {
        // Kept in the host window's client coordinates, because later button messages are posted
        // at this place.
        pointer = {x, y};
        return post(WM_MOUSEMOVE);
    }
    bool button(int number, bool press) override
    {
        struct Button {
            UINT down, up;
            WPARAM held;
        };
        // Indexed by number - 1 in the order left, middle, right, the numbering X uses, so a
        // script means the same button on both systems.
        static const Button buttons[] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                                         {WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
                                         {WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON}};
        if (number < 1 || number > 3)
            return false;
        const Button& b = buttons[number - 1];
        // Updated before posting: a press carries its own button's flag and a release no longer
        // does, as with messages from a real mouse. Moves in between carry it too, which is how an
        // editor recognises a drag.
        held = press ? held | b.held : held & ~b.held;
        return post(press ? b.down : b.up);
    }
    bool key(const std::string&, bool) override { return false; }

private:
    bool post(UINT message)
    {
        POINT at = pointer;
        // Looks among the direct children and skips hidden ones. It answers the host window itself
        // where no child lies, and null outside it, in which case nothing is posted.
        const HWND target = ChildWindowFromPointEx(window.window, at, CWP_SKIPINVISIBLE);
        if (target == nullptr)
            return false;
        // Mouse messages carry positions relative to the window that receives them, hence the
        // change from the host's coordinates to the target's.
        MapWindowPoints(window.window, target, &at, 1);
        // Posting only queues the message. The editor gets it in a later idleTick, so a caller has
        // to tick before looking at the effect.
        return PostMessageW(target, message, held, MAKELPARAM(at.x, at.y)) != 0;
    }

    POINT pointer{0, 0};
    WPARAM held = 0;
};

#endif

} // namespace

// Creates the view, attaches it to a fresh window, runs `body` and undoes it all in reverse. Early
// returns come before the window exists, so they leave nothing to close beyond the view, which its
// reference releases. Where only a message is set, `result` keeps its initial value.
EditorRun runEditor(PluginInstance& instance, const std::function<bool(EditorDriver&, std::string&)>& body)
{
    EditorRun run;
    v3_edit_controller** controller = instance.controller();
    v3_plugin_view** rawView = v3_cpp_obj(controller)->create_view(controller, "editor");
    if (rawView == nullptr) {
        run.result = EditorResult::NoEditor;
        run.message = "no editor";
        return run;
    }
    // create_view hands over a reference, and this holder releases it on every way out.
    Vst3Ref<v3_plugin_view> view(rawView);
    const char* const platformType = V3_VIEW_PLATFORM_TYPE_NATIVE;
    if (v3_cpp_obj(rawView)->is_platform_type_supported(rawView, platformType) != V3_OK) {
        run.message = std::string("the editor does not support ") + platformType + " embedding";
        return run;
    }

#if WENOLA_HOST_HAS_X11 || defined(_WIN32)
    HostWindow window;
    if (!connectDisplay(window, run))
        return run;
    v3_view_rect rect{};
    if (v3_cpp_obj(rawView)->get_size(rawView, &rect) != V3_OK || rect.right <= rect.left || rect.bottom <= rect.top)
        rect = {0, 0, fallbackWidth, fallbackHeight};
    window.width = rect.right - rect.left;
    window.height = rect.bottom - rect.top;
    if (!openWindow(window, run))
        return run;

    EditorFrame frame;
    // A lambda without captures converts to the plain function pointer that onResize is; the
    // window travels through resizeContext. Both are set before set_frame, because the editor may
    // ask for a size as soon as it has the frame.
    frame.onResize = [](void* context, int width, int height) {
        auto* resized = static_cast<HostWindow*>(context);
        resized->width = width;
        resized->height = height;
        resizeWindow(*resized);
    };
    frame.resizeContext = &window;
    // Comes before attached, since an editor may query the frame for the run loop and register its
    // timers while attaching.
    v3_cpp_obj(rawView)->set_frame(rawView, frame.frame());
    const v3_result attached = v3_cpp_obj(rawView)->attached(rawView, window.nativeHandle(), platformType);
    if (attached == V3_OK) {
        WindowDriver driver(frame, window);
        // The body writes its message on success as well as on failure; its return value alone
        // decides between Done and Failed.
        run.result = body(driver, run.message) ? EditorResult::Done : EditorResult::Failed;
        run.timersRegistered = frame.timersRegistered_;
        // Only a view that did attach is told removed. A refused attach skips straight to the
        // clean-up both ways share.
        v3_cpp_obj(rawView)->removed(rawView);
    } else {
        run.message = "the editor refused to attach (" + std::to_string(attached) + ")";
    }
    // The order matters: the view lets go of the frame, is then released, and only then does the
    // window close that its own window sits in.
    v3_cpp_obj(rawView)->set_frame(rawView, nullptr);
    view.reset();
    closeWindow(window);
#else
    (void)body;
    run.result = EditorResult::NoDisplay;
    run.message = "this host was built without X11";
#endif
    return run;
}

// Ticks first so that the editor can paint, then reads the size, which may have changed during
// those ticks, and the picture that must match it.
EditorShot photographEditor(PluginInstance& instance, const std::string& path, int ticks)
{
    EditorShot shot;
    const EditorRun run = runEditor(instance, [&](EditorDriver& driver, std::string& message) {
        driver.tick(ticks);
        shot.width = driver.width();
        shot.height = driver.height();
        const std::vector<uint8_t> rgb = driver.pixels();
        if (rgb.empty()) {
#ifdef _WIN32
            message = "pictures of the editor are taken on Linux only";
#else
            message = "the window could not be read";
#endif
            return false;
        }
        if (!writeImage(path, shot.width, shot.height, rgb)) {
            message = "cannot write " + path;
            return false;
        }
        message = std::to_string(shot.width) + "x" + std::to_string(shot.height) + " saved to " + path;
        return true;
    });
    // A successful body means here that the picture was written, so Done becomes Saved; the other
    // results pass through unchanged.
    shot.result = run.result == EditorResult::Done ? EditorResult::Saved : run.result;
    shot.message = run.message;
    shot.timersRegistered = run.timersRegistered;
    return shot;
}

// Looks for the editor's window only after the ticks, which give an editor time to create it. Even
// when there is none, runEditor still detaches the view and closes the host window.
EditorRun openAndCloseEditor(PluginInstance& instance, int ticks)
{
    return runEditor(instance, [&](EditorDriver& driver, std::string& message) {
        driver.tick(ticks);
        if (!driver.editorHasWindow()) {
            message = "the editor made no window of its own";
            return false;
        }
        message = std::to_string(driver.width()) + "x" + std::to_string(driver.height()) + " opened and closed";
        return true;
    });
}

} // namespace wenola::host
