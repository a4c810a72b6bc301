#include "EditorWindow.hpp"

#include "HostObject.hpp"
#include "ImageFile.hpp"

#include <algorithm>
#include <vector>

#if WENOLA_HOST_HAS_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace wenola::host {

namespace {

constexpr uint64_t defaultTickMilliseconds = 16;
constexpr int fallbackWidth = 640;
constexpr int fallbackHeight = 480;

// The plug frame the editor is attached to, which also serves as the host's run loop.
class EditorFrame final : public HostObject {
public:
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
        struct FrameTable {
            v3_funknown unknown;
            v3_plugin_frame frame;
        };
        struct LoopTable {
            v3_funknown unknown;
            v3_run_loop loop;
        };
        static const FrameTable frameTable = {{&queryOf, &refOf, &unrefOf}, {&resizeView}};
        static const LoopTable loopTable = {{&queryOf, &refOf, &unrefOf},
                                            {&registerEventHandler, &unregisterEventHandler, &registerTimer,
                                             &unregisterTimer}};
        frameFace_ = {&frameTable, this};
        loopFace_ = {&loopTable, this};
    }
    ~EditorFrame() override
    {
        for (const Timer& t : timers_)
            v3_cpp_obj_unref(t.handler);
        for (const FdHandler& h : fdHandlers_)
            v3_cpp_obj_unref(h.handler);
    }

    v3_plugin_frame** frame() { return as<v3_plugin_frame>(frameFace_); }
    std::vector<Timer> timers_;
    std::vector<FdHandler> fdHandlers_;
    int timersRegistered_ = 0;
    // Set by the window code: what a resize request does to the host window.
    void (*onResize)(void* context, int width, int height) = nullptr;
    void* resizeContext = nullptr;

private:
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
        if (view == nullptr || rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
            return V3_INVALID_ARG;
        if (frame.onResize != nullptr)
            frame.onResize(frame.resizeContext, rect->right - rect->left, rect->bottom - rect->top);
        return v3_cpp_obj(view)->on_size(view, rect);
    }
    static v3_result V3_API registerEventHandler(void* self, v3_event_handler** handler, int fd)
    {
        if (handler == nullptr || fd < 0)
            return V3_INVALID_ARG;
        v3_cpp_obj_ref(handler);
        ownerOf<EditorFrame>(self).fdHandlers_.push_back({handler, fd});
        return V3_OK;
    }
    static v3_result V3_API unregisterEventHandler(void* self, v3_event_handler** handler)
    {
        auto& list = ownerOf<EditorFrame>(self).fdHandlers_;
        const auto found = std::find_if(list.begin(), list.end(), [&](const FdHandler& h) { return h.handler == handler; });
        if (found == list.end())
            return V3_INVALID_ARG;
        list.erase(found);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }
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
        list.erase(found);
        v3_cpp_obj_unref(handler);
        return V3_OK;
    }

    Face frameFace_;
    Face loopFace_;
};

// The host's window the editor is attached to: one set of calls per system (open, resize, pass
// events, read the pixels, close), so the editor's life below is the same everywhere.
#if WENOLA_HOST_HAS_X11

struct HostWindow {
    Display* display = nullptr;
    Window window = 0;
    int width = 0;
    int height = 0;

    void* nativeHandle() const { return reinterpret_cast<void*>(window); }
};

// False with the reason (NoDisplay) when there is no display.
bool openWindow(HostWindow& window, EditorShot& shot)
{
    window.display = XOpenDisplay(nullptr);
    if (window.display == nullptr) {
        shot.result = EditorResult::NoDisplay;
        shot.message = "no X display (set DISPLAY or run under xvfb-run)";
        return false;
    }
    const int screen = DefaultScreen(window.display);
    window.window = XCreateSimpleWindow(window.display, RootWindow(window.display, screen), 0, 0, unsigned(window.width),
                                        unsigned(window.height), 0, BlackPixel(window.display, screen),
                                        BlackPixel(window.display, screen));
    XStoreName(window.display, window.window, "wenola-vst3host editor");
    XMapWindow(window.display, window.window);
    XSync(window.display, False);
    return true;
}

void resizeWindow(HostWindow& window)
{
    XResizeWindow(window.display, window.window, unsigned(window.width), unsigned(window.height));
    XSync(window.display, False);
}

// One idle tick: wait for the shortest timer interval (or a registered descriptor), serve the
// descriptors that are ready, fire every timer, and let our own window's events pass.
void idleTick(EditorFrame& frame, HostWindow& window)
{
    uint64_t waitMs = defaultTickMilliseconds;
    for (const auto& t : frame.timers_)
        waitMs = std::min(waitMs, std::max<uint64_t>(t.intervalMs, 1));
    fd_set ready;
    FD_ZERO(&ready);
    int highest = -1;
    for (const auto& h : frame.fdHandlers_) {
        FD_SET(h.fd, &ready);
        highest = std::max(highest, h.fd);
    }
    timeval timeout{long(waitMs / 1000), long((waitMs % 1000) * 1000)};
    if (select(highest + 1, &ready, nullptr, nullptr, &timeout) > 0) {
        const auto handlers = frame.fdHandlers_;
        for (const auto& h : handlers)
            if (FD_ISSET(h.fd, &ready))
                v3_cpp_obj(h.handler)->on_fd_is_set(h.handler, h.fd);
    }
    const auto timers = frame.timers_;
    for (const auto& t : timers)
        v3_cpp_obj(t.handler)->on_timer(t.handler);
    while (XPending(window.display) > 0) {
        XEvent event;
        XNextEvent(window.display, &event);
    }
}

// RGB rows of the window; empty (with the reason) when it cannot be read.
std::vector<uint8_t> windowPixels(HostWindow& window, std::string& reason)
{
    XSync(window.display, False);
    std::vector<uint8_t> rgb(std::size_t(window.width) * std::size_t(window.height) * 3, 0);
    XImage* image = XGetImage(window.display, window.window, 0, 0, unsigned(window.width), unsigned(window.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        reason = "the window could not be read";
        return {};
    }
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

void closeWindow(HostWindow& window)
{
    XDestroyWindow(window.display, window.window);
    XCloseDisplay(window.display);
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

bool openWindow(HostWindow& window, EditorShot& shot)
{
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
        shot.result = EditorResult::NoDisplay;
        shot.message = "no window could be created (system error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    ShowWindow(window.window, SW_SHOWNOACTIVATE);
    return true;
}

void resizeWindow(HostWindow& window)
{
    SetWindowPos(window.window, nullptr, 0, 0, window.width, window.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// One idle tick: wait for the shortest timer interval or a message, fire every timer, and pass
// the messages of the thread's windows (the editor's own included) to their procedures.
void idleTick(EditorFrame& frame, HostWindow&)
{
    uint64_t waitMs = defaultTickMilliseconds;
    for (const auto& t : frame.timers_)
        waitMs = std::min(waitMs, std::max<uint64_t>(t.intervalMs, 1));
    MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(waitMs), QS_ALLINPUT);
    const auto timers = frame.timers_;
    for (const auto& t : timers)
        v3_cpp_obj(t.handler)->on_timer(t.handler);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Pictures stay on Linux: wine shows no OpenGL child window, so there is nothing to compare.
std::vector<uint8_t> windowPixels(HostWindow&, std::string& reason)
{
    reason = "pictures of the editor are taken on Linux only";
    return {};
}

void closeWindow(HostWindow& window) { DestroyWindow(window.window); }

#endif

} // namespace

EditorShot photographEditor(PluginInstance& instance, const std::string& path, int ticks)
{
    EditorShot shot;
    v3_edit_controller** controller = instance.controller();
    v3_plugin_view** rawView = v3_cpp_obj(controller)->create_view(controller, "editor");
    if (rawView == nullptr) {
        shot.result = EditorResult::NoEditor;
        shot.message = "no editor";
        return shot;
    }
    Vst3Ref<v3_plugin_view> view(rawView);
    const char* const platformType = V3_VIEW_PLATFORM_TYPE_NATIVE;
    if (v3_cpp_obj(rawView)->is_platform_type_supported(rawView, platformType) != V3_OK) {
        shot.message = std::string("the editor does not support ") + platformType + " embedding";
        return shot;
    }

#if WENOLA_HOST_HAS_X11 || defined(_WIN32)
    HostWindow window;
    v3_view_rect rect{};
    if (v3_cpp_obj(rawView)->get_size(rawView, &rect) != V3_OK || rect.right <= rect.left || rect.bottom <= rect.top)
        rect = {0, 0, fallbackWidth, fallbackHeight};
    window.width = rect.right - rect.left;
    window.height = rect.bottom - rect.top;
    if (!openWindow(window, shot))
        return shot;

    EditorFrame frame;
    frame.onResize = [](void* context, int width, int height) {
        auto* resized = static_cast<HostWindow*>(context);
        resized->width = width;
        resized->height = height;
        resizeWindow(*resized);
    };
    frame.resizeContext = &window;
    v3_cpp_obj(rawView)->set_frame(rawView, frame.frame());
    const v3_result attached = v3_cpp_obj(rawView)->attached(rawView, window.nativeHandle(), platformType);
    if (attached == V3_OK) {
        for (int i = 0; i < ticks; ++i)
            idleTick(frame, window);
        shot.width = window.width;
        shot.height = window.height;
        shot.timersRegistered = frame.timersRegistered_;
        const std::string size = std::to_string(window.width) + "x" + std::to_string(window.height);
        std::string reason;
        const std::vector<uint8_t> rgb = path.empty() ? std::vector<uint8_t>() : windowPixels(window, reason);
        if (path.empty()) {
            shot.result = EditorResult::Opened;
            shot.message = size + " opened and closed";
        } else if (rgb.empty()) {
            shot.message = reason;
        } else if (!writeImage(path, window.width, window.height, rgb)) {
            shot.message = "cannot write " + path;
        } else {
            shot.result = EditorResult::Saved;
            shot.message = size + " saved to " + path;
        }
        v3_cpp_obj(rawView)->removed(rawView);
    } else {
        shot.message = "the editor refused to attach (" + std::to_string(attached) + ")";
    }
    v3_cpp_obj(rawView)->set_frame(rawView, nullptr);
    view.reset();
    closeWindow(window);
#else
    (void)path;
    (void)ticks;
    shot.result = EditorResult::NoDisplay;
    shot.message = "this host was built without X11";
#endif
    return shot;
}

} // namespace wenola::host
