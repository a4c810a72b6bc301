// Compile-time facts of the instrument that the framework's VST3 wrapper reads.
#pragma once

#include "WenolaBuildInfo.h"

#define DISTRHO_PLUGIN_BRAND WENOLA_MAKER
#define DISTRHO_PLUGIN_NAME WENOLA_PRODUCT_NAME
#define DISTRHO_PLUGIN_URI WENOLA_HOME_PAGE

// The fourth word of every VST3 class identifier ('DPF ', role code, 'WSf2', brand).
#define DISTRHO_PLUGIN_BRAND_ID Tvrd

#define DISTRHO_PLUGIN_HAS_UI 1
// The editor draws everything itself with NanoVG at a fixed size (it scales its own canvas).
#define DISTRHO_UI_USE_NANOVG 1
#define DISTRHO_UI_USER_RESIZABLE 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_MIDI_OUTPUT 0
#define DISTRHO_PLUGIN_WANT_DIRECT_ACCESS 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 0
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
// The signal path's fixed look-ahead and vibrato delay, told to the host so it can compensate.
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_TIMEPOS 0
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Sampler"

// The standalone app keeps the state between runs in the data folder (WenolaSF2Standalone.cpp).
#define DISTRHO_STANDALONE_KEEPS_STATE 1

// The hidden controller parameters of the VST3 controller: a host point on one of them reaches
// run() as this MIDI controller on channel 1 (128 as channel pressure, 129 as pitch bend with
// 14 bits). The first three have VST3 ids 0, 1 and 2, ahead of "Głośność" (id 3); the others
// follow it from id 4, so the ids saved projects hold never move. Titles are plain ASCII.
#define DISTRHO_PLUGIN_VST3_MIDI_CC_COUNT 14
#define DISTRHO_PLUGIN_VST3_MIDI_CC_LEADING 3
#define DISTRHO_PLUGIN_VST3_MIDI_CC_NUMBERS { 64, 120, 123, 129, 128, 1, 6, 7, 10, 11, 38, 100, 101, 121 }
#define DISTRHO_PLUGIN_VST3_MIDI_CC_TITLES                                                                         \
    { "Pedal (CC 64)", "Cisza (CC 120)", "Pusc nuty (CC 123)", "Kolo wysokosci", "Nacisk kanalu",             \
      "Modulacja (CC 1)", "Wpis danych (CC 6)", "Glosnosc kanalu (CC 7)", "Panorama (CC 10)",                \
      "Ekspresja (CC 11)", "Wpis danych, centy (CC 38)", "Numer RPN, mlodszy (CC 100)",                      \
      "Numer RPN, starszy (CC 101)", "Zeruj kontrolery (CC 121)" }

// The CLAP and LV2 builds. The CLAP id names the instrument to hosts for good (saved projects
// refer to it); there, and in LV2, the controllers above arrive as plain MIDI events.
#define DISTRHO_PLUGIN_CLAP_ID "wenola.sf2"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "sampler", "stereo"
#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
