#include "platform/Platform.hpp"
#include "platform/PlatformX11.hpp"

#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <cmath>
#include <cstdlib>

namespace wenola::platform {

namespace {

// A failed request on our own short-lived connection must not end the host (the default X error
// handler exits the process); errors are counted and the call gives up instead.
int xErrors = 0;
int countXError(Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

} // namespace

double dpiFromResources(const char* resourceText)
{
    if (resourceText == nullptr)
        return 0.0;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resourceText);
    if (database == nullptr)
        return 0.0;
    double dpi = 0.0;
    char* type = nullptr;
    XrmValue value {};
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        char* end = nullptr;
        const double parsed = std::strtod(value.addr, &end);
        if (end != value.addr && std::isfinite(parsed) && parsed > 0.0)
            dpi = parsed;
    }
    XrmDestroyDatabase(database);
    return dpi;
}

double displayDpi(uintptr_t /*nativeWindow*/)
{
    // Xft.dpi belongs to the display, not to one window.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 0.0;
    const double dpi = dpiFromResources(XResourceManagerString(display));
    XCloseDisplay(display);
    return dpi;
}

void focusWindow(uintptr_t nativeWindow)
{
    if (nativeWindow == 0)
        return;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    const Window window = static_cast<Window>(nativeWindow);
    xErrors = 0;
    const auto previousHandler = XSetErrorHandler(countXError);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable)
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display);
}

} // namespace wenola::platform
