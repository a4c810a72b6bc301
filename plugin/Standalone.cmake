# The standalone app <build>/bin/wenola-sf2-standalone (DPF's JACK target WenolaSF2-jack): audio
# through JACK when a server runs, else through SDL2 (PulseAudio, PipeWire or ALSA, whatever SDL
# finds); MIDI from the JACK port and from its own ALSA sequencer port; the editor in its own
# window; the state kept between runs in the data folder (WenolaSF2Standalone.cpp).
if(NOT TARGET WenolaSF2-jack)
  return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(WENOLA_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(WENOLA_ALSA REQUIRED IMPORTED_TARGET alsa)
# HAVE_JACK: libjack is opened at run time when installed, so the app runs without it. RtAudio
# is left out: SDL2 is the one fallback, and the ALSA sequencer input does MIDI for both.
target_compile_definitions(WenolaSF2-jack PRIVATE
  HAVE_JACK HAVE_SDL2 HAVE_ALSA DPF_JACK_STANDALONE_SKIP_RTAUDIO_FALLBACK)
target_sources(WenolaSF2-jack PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/WenolaSF2Standalone.cpp)
target_link_libraries(WenolaSF2-jack PRIVATE PkgConfig::WENOLA_SDL2 PkgConfig::WENOLA_ALSA ${CMAKE_DL_LIBS})
set_target_properties(WenolaSF2-jack PROPERTIES OUTPUT_NAME wenola-sf2-standalone)
