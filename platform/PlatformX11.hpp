// X11 details of the window calls in Platform.hpp, visible to their tests.
#pragma once

namespace wenola::platform {

// The Xft.dpi value of an X resource text (as XResourceManagerString gives it), or 0 when the
// text has none or it is not a positive number.
double dpiFromResources(const char* resourceText);

} // namespace wenola::platform
