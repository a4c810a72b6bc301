// Reading the display DPI from the X resources (no display needed).
#include "platform/PlatformX11.hpp"

#include <gtest/gtest.h>

namespace wenola {
namespace {

TEST(PlatformX11, DpiComesFromXftDpiResource)
{
    struct Case {
        const char* resources;
        double dpi;
    };
    const Case cases[] = {
        {"Xft.dpi:\t144\n", 144.0},
        {"Xft.antialias:\t1\nXft.dpi:\t96.5\nXft.hinting:\t1\n", 96.5},
        {"*.dpi: 120\n", 120.0},        // a wildcard entry also names Xft.dpi
        {"Xft.hinting:\t1\n", 0.0},      // no entry
        {"Xft.dpi:\tabc\n", 0.0},        // not a number
        {"Xft.dpi:\t-96\n", 0.0},        // not positive
        {"", 0.0},
        {nullptr, 0.0},                  // display without resources
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(platform::dpiFromResources(c.resources), c.dpi) << (c.resources ? c.resources : "(null)");
}

} // namespace
} // namespace wenola
