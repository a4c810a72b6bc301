// The editor in a real window, end to end: our VST3 host opens the plug-in's editor on a private
// Xvfb server, plays real X pointer input into it (XTest) and reports pixels, pictures, the
// plug-in's state and what the host was told. Skipped with a reason when Xvfb or the bundle is
// missing.
#include "EditorWindow.hpp"
#include "LoadedBundle.hpp"
#include "Render.hpp"
#include "TextMeasurer.hpp"
#include "WindowPicture.hpp"
#include "XvfbDisplay.hpp"
#include "editor/model/TextRules.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>

// Mesa's GL libraries (libglapi, the software rasteriser) leave a few allocations behind at exit
// and are unloaded before the leak check could name them. In sanitizer builds leak checking is
// therefore off for these tests and the host they start; the address and undefined-behaviour
// checks stay on, and the window-free tests check our own code for leaks.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace wenola::test {
namespace {

constexpr const char* kNoLeakCheck = "LSAN_OPTIONS=detect_leaks=0";

constexpr int kColourTolerance = 4;  // flat fills and gradients: rounding only
constexpr int kInkTolerance = 12;    // the fully covered middle of a glyph's stem
constexpr float kCanvasWidthUnits = 1200.0f;

const Rgb kBackground{28, 31, 39};
const Rgb kScrewCentre{42, 47, 55};
const Rgb kStatusText{185, 198, 221};


bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

std::string text(const Rgb& c)
{
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

// The header's vertical gradient at canvas height y.
Rgb headerColour(float y)
{
    const float t = y / 56.0f;
    return {int(std::lround(42 + (30 - 42) * t)), int(std::lround(46 + (33 - 46) * t)), int(std::lround(56 + (41 - 56) * t))};
}

// The plate's diagonal gradient at a canvas point.
// The information side's plate: its own diagonal gradient, dark grey.
Rgb backPlateColour(float x, float y)
{
    const float dx = 608 - 10, dy = 1064 - 64;
    const float t = std::clamp(((x - 10) * dx + (y - 64) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return {int(std::lround(44 + (27 - 44) * t)), int(std::lround(49 + (30 - 49) * t)),
            int(std::lround(58 + (36 - 58) * t))};
}

Rgb plateColour(float x, float y)
{
    const float dx = 530 - 10, dy = 964 - 64;
    const float t = std::clamp(((x - 10) * dx + (y - 64) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return {int(std::lround(44 + (22 - 44) * t)), int(std::lround(114 + (75 - 114) * t)),
            int(std::lround(230 + (176 - 230) * t))};
}

struct Played {
    int exitCode = -1;
    std::string output;
    int width = 0, height = 0;
    std::map<std::string, Rgb> pixels; // "X Y" as written in the script: its first reading
    std::vector<float> settings;       // the state's "ustawienia"
    double volumeNormalised = -1;      // the host's value of "Głośność"
    int volumeEdits = 0;               // values the editor sent for it

    Rgb pixel(const std::string& where) const
    {
        const auto found = pixels.find(where);
        return found == pixels.end() ? Rgb{-1, -1, -1} : found->second;
    }
};

class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WENOLA_REQUIRE_BUNDLE(bundle());
        folder = makeTempFolder();
    }

    static LoadedBundle& bundle()
    {
        static LoadedBundle loaded(WENOLA_PLUGIN_BUNDLE);
        return loaded;
    }

    // Runs the host's editor-play with the script on the display; shots named in the script
    // as NAME.ppm land in this test's folder.
    Played play(const XvfbDisplay& display, std::string script, const std::string& bundlePath = WENOLA_PLUGIN_BUNDLE,
                const std::string& environment = "")
    {
        for (size_t at = script.find("@/"); at != std::string::npos; at = script.find("@/"))
            script.replace(at, 2, folder);
        const std::string scriptPath = folder + "script.txt";
        std::ofstream(scriptPath) << script;
        const std::string command = std::string(kNoLeakCheck) + " " + environment + " DISPLAY=" + display.displayName()
            + " XDG_DATA_HOME='" + folder + "' '" + WENOLA_VST3HOST_TOOL + "' editor-play '" + bundlePath + "' '"
            + scriptPath + "' 2>&1";
        Played played;
        played.exitCode = runCaptured(command, played.output);

        std::istringstream lines(played.output);
        bool settingsNext = false;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            if (settingsNext) {
                std::istringstream numbers(line);
                for (float v; numbers >> v;)
                    played.settings.push_back(v);
                settingsNext = false;
            } else if (first == "editor") {
                std::sscanf(line.c_str(), "editor %dx%d", &played.width, &played.height);
            } else if (first == "pixel") {
                std::string x, y, equals;
                Rgb c{};
                words >> x >> y >> equals >> c[0] >> c[1] >> c[2];
                played.pixels.emplace(x + " " + y, c); // the first reading of a point
            } else if (line == "ustawienia") {
                settingsNext = true;
            } else if (line.rfind("parameter 3 ", 0) == 0) {
                played.volumeNormalised = std::atof(line.substr(line.find(" = ") + 3).c_str());
            } else if (line.rfind("edit perform 3 ", 0) == 0) {
                ++played.volumeEdits;
            }
        }
        return played;
    }

    Picture shot(const std::string& name) { return loadPpm(folder + name + ".ppm"); }

    // The editor's picture after its first idle ticks; empty (and a failure) when it did not open.
    Picture firstPicture(const XvfbDisplay& display)
    {
        const Played played = play(display, "ticks 3\nshot @/first.ppm\n");
        EXPECT_EQ(played.exitCode, 0) << played.output;
        return shot("first");
    }

    std::string folder;
};

int px(float units, int windowWidth)
{
    return int(std::lround(units * float(windowWidth) / kCanvasWidthUnits));
}

TEST_F(EditorWindowTest, OpensAtItsSizeInTheDesignsColours)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    const Played played = play(display, "ticks 5\n"
                                        "pixel 5u 700u\n"
                                        "pixel 1192u 4u\npixel 1192u 28u\npixel 1192u 50u\n"
                                        "pixel 40u 300u\npixel 600u 734u\n"
                                        "pixel 41u 169u\npixel 1159u 579u\n"
                                        "shot @/main.ppm\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    EXPECT_EQ(played.width, 900);
    EXPECT_EQ(played.height, 660);
    const struct {
        const char* where;
        Rgb colour;
    } points[] = {
        {"5u 700u", kBackground},
        {"1192u 4u", headerColour(4)},
        {"1192u 28u", headerColour(28)},
        {"1192u 50u", headerColour(50)},
        {"40u 300u", plateColour(40, 300)},
        {"600u 734u", plateColour(600, 734)}, // below the drawers panel
        {"41u 169u", kScrewCentre},
        {"1159u 579u", kScrewCentre},
    };
    for (const auto& p : points)
        EXPECT_TRUE(near(played.pixel(p.where), p.colour, kColourTolerance))
            << p.where << ": " << text(played.pixel(p.where)) << " instead of " << text(p.colour);

    const Picture main = shot("main");
    ASSERT_EQ(main.width, 900);
    bool statusInk = false;
    for (int y = px(748, 900); y < px(778, 900); ++y)
        for (int x = px(16, 900); x < px(400, 900); ++x)
            statusInk = statusInk || near(main.at(x, y), kStatusText, kInkTolerance);
    EXPECT_TRUE(statusInk) << "the status text is drawn in its colour";
}

// Texts of the header stay whole and apart in the real window: between the title and the bank
// box, and between the buttons, the header shows nothing but its own gradient.
TEST_F(EditorWindowTest, HeaderTextsStayApart)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    const Picture picture = firstPicture(display);
    ASSERT_GT(picture.width, 0);
    const int w = picture.width;
    const auto onlyGradient = [&](float fromX, float toX) {
        for (int y = px(8, w); y < px(48, w); ++y)
            for (int x = px(fromX, w) + 1; x < px(toX, w) - 1; ++x)
                if (!near(picture.at(x, y), headerColour(float(y) * kCanvasWidthUnits / float(w)), 6))
                    return "ink at (" + std::to_string(x) + ", " + std::to_string(y) + "): " + text(picture.at(x, y));
        return std::string();
    };
    // The title's end as the window measures it, then the gap before the bank box at x 205.
    TextMeasurer measurer;
    const float scale = float(w) / kCanvasWidthUnits;
    const TitleLayout title = fitTitle(205, [&](const std::string& t, float size) { return measurer.width(t, size, true, scale); });
    EXPECT_EQ(onlyGradient(title.rightEdge + 1, 205), "");
    EXPECT_EQ(onlyGradient(843, 857), "") << "between WCZYTAJ SF2 and SAMPLER MIDI";
    EXPECT_EQ(onlyGradient(969, 983), "") << "between SAMPLER MIDI and BANKI SF2";
    EXPECT_EQ(onlyGradient(1079, 1093), "") << "between BANKI SF2 and INFO";
}

TEST_F(EditorWindowTest, OpensLargerOnA144DpiDisplay)
{
    XvfbDisplay display(144);
    WENOLA_REQUIRE_XVFB(display);
    const Played played = play(display, "ticks 5\npixel 5u 700u\npixel 40u 300u\npixel 41u 169u\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    EXPECT_EQ(played.width, 1350);
    EXPECT_EQ(played.height, 990);
    EXPECT_TRUE(near(played.pixel("5u 700u"), kBackground, kColourTolerance)) << text(played.pixel("5u 700u"));
    EXPECT_TRUE(near(played.pixel("40u 300u"), plateColour(40, 300), kColourTolerance)) << text(played.pixel("40u 300u"));
    EXPECT_TRUE(near(played.pixel("41u 169u"), kScrewCentre, kColourTolerance)) << "the canvas is scaled with the window";
}

// The greeting's "ą" and "ę" carry their hooks below the baseline where the window measures
// them, and a plain "a" has none: the Polish letters are drawn, not dropped or garbled.
TEST_F(EditorWindowTest, StatusLineShowsPolishLetters)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    const Picture picture = firstPicture(display);
    ASSERT_EQ(picture.width, 900);
    const std::string greeting = "Wczytaj bank SF2, przeci\xC4\x85gnij barw\xC4\x99 do szufladki i graj.";
    TextMeasurer measurer;
    const float scale = 900.0f / kCanvasWidthUnits;
    const auto columns = [&](size_t byteStart, size_t byteEnd) {
        const float left = 16 + measurer.width(greeting.substr(0, byteStart), 11, false, scale);
        const float right = 16 + measurer.width(greeting.substr(0, byteEnd), 11, false, scale);
        return std::pair{int(std::floor(left * scale)) + 1, int(std::ceil(right * scale)) - 1};
    };
    const auto ink = [&](int x, int y) {
        const Rgb c = picture.at(x, y);
        return c[0] + c[1] + c[2] > kBackground[0] + kBackground[1] + kBackground[2] + 90;
    };
    const auto inkRows = [&](std::pair<int, int> span, int fromY, int toY) {
        int count = 0;
        for (int y = fromY; y < toY; ++y)
            for (int x = span.first; x <= span.second; ++x)
                if (ink(x, y)) {
                    ++count;
                    break;
                }
        return count;
    };
    // The baseline: the lowest row with ink under the "W".
    const auto w = columns(0, 1);
    int baseline = -1;
    for (int y = px(748, 900); y < px(778, 900); ++y)
        for (int x = w.first; x <= w.second; ++x)
            if (ink(x, y))
                baseline = y;
    ASSERT_GT(baseline, 0) << "the status text is drawn";
    const size_t hookA = greeting.find("\xC4\x85");
    const size_t hookE = greeting.find("\xC4\x99");
    const size_t plainA = greeting.find("bank") + 1;
    const int below = baseline + 1, bottom = px(777, 900); // the keyboard's split strip starts at 778
    EXPECT_GE(inkRows(columns(hookA, hookA + 2), below, bottom), 1) << "the hook of ą";
    EXPECT_GE(inkRows(columns(hookE, hookE + 2), below, bottom), 1) << "the hook of ę";
    EXPECT_EQ(inkRows(columns(plainA, plainA + 1), below, bottom), 0) << "a plain a has no hook";
}

TEST_F(EditorWindowTest, DraggingTheVolumeKnobTellsTheHostAndTheState)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    // 60 units down from the default 0.85 at 150 units per whole range: 0.45.
    const Played played = play(display, "ticks 3\ndrag 1090u 664u 1090u 724u 12\nticks 2\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    ASSERT_EQ(played.settings.size(), 71u) << played.output;
    EXPECT_NEAR(played.settings[69], 0.45f, 0.01f) << "the state's output volume";
    EXPECT_NEAR(played.volumeNormalised, 0.45, 0.01) << "Głośność as the host sees it";
    EXPECT_GE(played.volumeEdits, 2) << "the host heard the knob move";
}

// The sound model switch by real pointer input: the pointer resting on it lights its label in
// gold, a click turns the lamp and the state's "model brzmienia" (the 71st number) together,
// whichever way a new instance starts.
TEST_F(EditorWindowTest, TheSoundModelSwitchTurnsTheStatesModel)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    const Played played = play(display, "ticks 3\nshot @/resting.ppm\n"
                                        "move 450u 152u\nticks 3\nshot @/hovered.ppm\n"
                                        "click 450u 152u\nticks 3\nshot @/turned.ppm\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    ASSERT_EQ(played.settings.size(), 71u) << played.output;
    const Picture resting = shot("resting"), hovered = shot("hovered"), turned = shot("turned");
    ASSERT_EQ(resting.width, 900);
    ASSERT_EQ(hovered.width, 900);
    ASSERT_EQ(turned.width, 900);
    const Rgb lit{182, 255, 90}, dark{47, 61, 28};
    const auto lampLit = [&](const Picture& picture) {
        const Rgb centre = picture.atUnits(398, 152);
        EXPECT_TRUE(near(centre, lit, kColourTolerance) || near(centre, dark, kColourTolerance)) << text(centre);
        return near(centre, lit, kColourTolerance);
    };
    EXPECT_NE(lampLit(resting), lampLit(turned)) << "the click turned the lamp";
    EXPECT_EQ(lampLit(turned), played.settings[70] > 0.5f) << "the lamp shows the state's model";

    const Rgb gold{255, 210, 90};
    const auto goldInk = [&](const Picture& picture) {
        int count = 0;
        for (int y = px(142, 900); y < px(162, 900); ++y)
            for (int x = px(410, 900); x < px(532, 900); ++x)
                count += near(picture.at(x, y), gold, kInkTolerance) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(goldInk(resting), 0);
    EXPECT_GE(goldInk(hovered), 10) << "the label lights under the pointer";
}

TEST_F(EditorWindowTest, InfoTurnsThePageAndASecondInfoTurnsItBack)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    // The page turns in a third of a second of wall-clock time: 30 ticks (at least 16 ms each)
    // see it done. When a frame catches it turning depends on how long frames take, so the
    // turn's steps are the model's to test.
    const Played played = play(display, "ticks 3\n"
                                        "click 1138u 28u\nticks 30\npixel 860u 300u\n" // the information side
                                        "click 1138u 28u\nticks 30\npixel 860u 300u\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    // A point of bare plate on both sides, between the sampler unit and the Aura panel, which the
    // information side leaves to its plate.
    EXPECT_TRUE(near(played.pixel("860u 300u"), backPlateColour(860, 300), kColourTolerance))
        << "the information side: " << text(played.pixel("860u 300u"));
    const std::string output = played.output;
    const size_t last = output.rfind("pixel 860u 300u = ");
    ASSERT_NE(last, std::string::npos);
    Rgb back{};
    std::sscanf(output.c_str() + last, "pixel 860u 300u = %d %d %d", &back[0], &back[1], &back[2]);
    EXPECT_TRUE(near(back, plateColour(860, 300), kColourTolerance)) << "the main page is back: " << text(back);
}

// While only what moves by itself moves (the Aura screens on the main page, the fan on the
// information page), the window puts back its kept picture of the rest and draws that over it:
// outside it, pixel for pixel the picture of painting the whole window every frame (the test
// bundle does that when asked). Where the window shows only that part of such frames, it still
// moves on the window.
//
// After the page turn, narrowed texts (the socket labels) may differ by one level in a pixel or
// two between any two runs, painted whole or kept alike: the turning page draws its texts at
// every width it passes, so where NanoVG's text atlas has placed each glyph when the page
// stands still depends on how many frames the turn took, and a narrowed glyph is sampled
// between texels. The information page allows that level.
TEST_F(EditorWindowTest, KeptPictureMatchesWholePainting)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    struct Box {
        float left, top, right, bottom; // canvas units
        bool holds(int x, int y) const
        {
            return x >= px(left, 900) - 1 && x <= px(right, 900) + 1 && y >= px(top, 900) - 1 && y <= px(bottom, 900) + 1;
        }
    };
    const struct {
        const char* page;
        std::string script;
        std::vector<std::string> states;
        Box moving; // what moves, with its glow, and a pixel around for anti-aliasing
        Box glass;  // where it must have moved between the first two shots
        int levels; // how far a colour channel may differ outside what moves
    } pages[] = {
        {"main",
         "ticks 60\nshot @/kept.ppm\nwait 300\nticks 4\nshot @/kept-later.ppm\n"
         "move 1000u 20u\nticks 10\nshot @/kept-hover.ppm\n",
         {"", "-later", "-hover"},
         {885, 253, 1119, 437},
         {894, 262, 1110, 334},
         0},
        {"information",
         "ticks 10\nclick 1138u 28u\nticks 60\nshot @/kept.ppm\nwait 300\nticks 4\nshot @/kept-later.ppm\n"
         "move 1000u 20u\nticks 10\nshot @/kept-hover.ppm\n",
         {"", "-later", "-hover"},
         {985 - 105.5f, 505 - 105.5f, 985 + 105.5f, 505 + 105.5f},
         {985 - 70, 505 - 70, 985 + 70, 505 + 70},
         1},
        // A knob dragged: its panel and the status line drawn anew in their pixels alone.
        {"reverb knob dragged",
         "ticks 60\nmove 1052u 188u\npress\nmove 1052u 178u\nticks 3\nmove 1052u 160u\nticks 3\nshot @/kept.ppm\n"
         "move 1052u 100u\nticks 3\nshot @/kept-later.ppm\nrelease\nmove 1000u 20u\nticks 10\nshot @/kept-hover.ppm\n",
         {"", "-later", "-hover"},
         {885, 253, 1119, 437},
         {1052 - 34, 188 - 34, 1052 + 34, 188 + 34},
         0},
        {"volume knob dragged",
         "ticks 60\nmove 1090u 664u\npress\nmove 1090u 674u\nticks 3\nmove 1090u 690u\nticks 3\nshot @/kept.ppm\n"
         "move 1090u 740u\nticks 3\nshot @/kept-later.ppm\nrelease\nticks 3\nshot @/kept-hover.ppm\n",
         {"", "-later", "-hover"},
         {885, 253, 1119, 437},
         {1090 - 34, 664 - 34, 1090 + 34, 664 + 34},
         0},
    };
    for (const auto& page : pages) {
        const Played kept = play(display, page.script, WENOLA_PROBE_BUNDLE);
        ASSERT_EQ(kept.exitCode, 0) << page.page << kept.output;
        std::string whole = page.script;
        for (size_t at = whole.find("kept"); at != std::string::npos; at = whole.find("kept", at))
            whole.replace(at, 4, "whole");
        const Played painted = play(display, whole, WENOLA_PROBE_BUNDLE, "WENOLA_PROBE_PAINT_WHOLE=1");
        ASSERT_EQ(painted.exitCode, 0) << page.page << painted.output;
        for (const std::string& state : page.states) {
            const Picture a = shot("kept" + state), b = shot("whole" + state);
            ASSERT_EQ(a.width, 900) << page.page << state;
            ASSERT_EQ(b.width, 900) << page.page << state;
            int differing = 0;
            std::string first;
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x)
                    if (!page.moving.holds(x, y) && !near(a.at(x, y), b.at(x, y), page.levels) && differing++ == 0)
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + text(a.at(x, y))
                            + " instead of " + text(b.at(x, y));
            EXPECT_EQ(differing, 0) << page.page << state << ", first at " << first;
        }
        const Picture before = shot("kept"), later = shot("kept-later");
        int moved = 0;
        for (int y = px(page.glass.top, 900); y < px(page.glass.bottom, 900); ++y)
            for (int x = px(page.glass.left, 900); x < px(page.glass.right, 900); ++x)
                moved += before.at(x, y) != later.at(x, y) ? 1 : 0;
        EXPECT_GT(moved, 50) << page.page << ": what moves moves on the window"; // a knob's pointer: 80
    }
}

TEST_F(EditorWindowTest, RightButtonReachesNothing)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    const Played played = play(display, "ticks 3\nclick 1138u 28u 3\nticks 14\npixel 41u 169u\n"
                                        "drag 1090u 664u 1090u 724u 12 3\nticks 2\n");
    ASSERT_EQ(played.exitCode, 0) << played.output;
    EXPECT_TRUE(near(played.pixel("41u 169u"), kScrewCentre, kColourTolerance)) << "the page did not turn";
    ASSERT_EQ(played.settings.size(), 71u);
    EXPECT_FLOAT_EQ(played.settings[69], 0.85f);
    EXPECT_EQ(played.volumeEdits, 0);
}

// The plug-in keeps playing with its editor opened several times and open twice at once.
TEST_F(EditorWindowTest, OpensAgainAndTwiceAtOnce)
{
    XvfbDisplay display;
    WENOLA_REQUIRE_XVFB(display);
    setenv("DISPLAY", display.displayName().c_str(), 1);
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    for (int round = 0; round < 3; ++round) {
        const host::EditorRun run = host::runEditor(*instance, [&](host::EditorDriver& first, std::string& message) {
            first.tick(3);
            const host::EditorRun second =
                host::runEditor(*instance, [&](host::EditorDriver& other, std::string&) {
                    other.tick(3);
                    first.tick(2);
                    return other.width() == 900 && !other.pixels().empty();
                });
            message = second.message;
            return second.result == host::EditorResult::Done && !first.pixels().empty();
        });
        EXPECT_EQ(run.result, host::EditorResult::Done) << "round " << round << ": " << run.message;
    }
    host::NoteRender job;
    job.seconds = 0.1;
    std::vector<std::vector<float>> channels;
    std::string error;
    EXPECT_TRUE(host::renderNote(*instance, job, channels, error)) << error;
}

} // namespace
} // namespace wenola::test
