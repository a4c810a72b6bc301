# The two commands of the README. `make test`: install what is missing, configure, build
# everything and run every test. `make run`: build the VST3 bundle, install it into ~/.vst3/
# and render the demo piece through it into demo.wav. `make compare`: the plug-in's CPU time
# against FluidSynth's on the same workloads, and the memory of 1 and 16 instances in one
# process. `make sanitize`: every test again, built with the
# address and undefined-behaviour sanitizers (CI runs it after `make test`). `make tsan`: the
# tests that play the bundle on one thread while others change it (the audio thread's rule, 16
# instances on their own threads), with bundle, host and tests built under ThreadSanitizer (CI
# runs it last). `make fuzz`: every
# reader of outside input under libFuzzer, FUZZ_SECONDS each (default 300), two at a time;
# FUZZ_TARGETS picks some (sf2 sf2_file sf3_stream state events list_files midi_file).
# `make screenshots`: the pictures of the editor in docs/, taken again in a virtual display.
# `make windows`: the Windows x86-64 bundle and host, cross-built with mingw-w64 into
# build-windows/. `make formats`: the LV2 and CLAP plug-ins, built and installed into ~/.lv2/
# and ~/.clap/. `make fidelity`: the plug-in against FluidSynth note by note on every preset of
# TimGM6mb and FluidR3_GM (pitch, level, centroid and balance over time); FIDELITY_OPTIONS passes
# options to the script, e.g. --model 1 for the whole SoundFont model (docs/fidelity.md).
# `make standalone`: build the standalone app and start it (JACK when a server runs, else SDL2).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= 2
VST3_DIR ?= $(HOME)/.vst3
BUNDLE := WenolaSF2.vst3

WINDOWS_BUILD ?= build-windows

.PHONY: setup configure test sanitize tsan run compare fidelity fuzz screenshots windows clean
.PHONY: formats
.PHONY: standalone
FUZZ_SECONDS ?= 300

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test: configure
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENOLA_SANITIZE=address,undefined
	cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j$(JOBS)

# Only what the threaded tests need is built: the bundles, the host and the two test programs.
TSAN_TESTS := audio_thread_rules_test hostile_host_test
tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWENOLA_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j$(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j$(JOBS) -R '^(AudioThreadRules|HostileHost)\.'

# The demo: two drawers of Debian's General MIDI bank (piano on the whole keyboard, strings
# below middle C), the Aura on with some space, reverb and a little echo. The data folder of
# the render is a temporary one, so the user's bank list is left as it is.
DEMO_BANK ?= /usr/share/sounds/sf2/TimGM6mb.sf2
DEMO_PIANO := 1 0.15 1 0 0 0 1 1 0 0.5 0.5 0.5 0.5 0 0 0.4
DEMO_STRINGS := 0.55 -0.25 1 1 0 0 1 0.8 0 0.55 0.5 0.5 0.45 0 0 0.4
DEMO_EMPTY := 1 0 1 0 0 0 1 1 0 0.5 0.5 0.5 0.5 0 0 0.4
DEMO_AURA := 1 0.35 0.3 0.12 326 1
DEMO_SETTINGS := $(DEMO_PIANO) $(DEMO_STRINGS) $(DEMO_EMPTY) $(DEMO_EMPTY) $(DEMO_AURA)
HOST_TOOL := $(BUILD)/tools/vst3host/wenola-vst3host

run: configure
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-vst3 wenola-vst3host
	mkdir -p "$(VST3_DIR)"
	rm -rf "$(VST3_DIR)/$(BUNDLE)"
	cp -R "$(BUILD)/bin/$(BUNDLE)" "$(VST3_DIR)/"
	"$(HOST_TOOL)" make-midi demo "$(BUILD)/demo.mid"
	data=$$(mktemp -d) && XDG_DATA_HOME="$$data" "$(HOST_TOOL)" render-midi "$(VST3_DIR)/$(BUNDLE)" \
	  "$(BUILD)/demo.mid" demo.wav --tail 4 \
	  --drawer "0=$(DEMO_BANK)|0|0" --drawer "1=$(DEMO_BANK)|0|48" --settings "$(DEMO_SETTINGS)"; \
	  status=$$?; rm -rf "$$data"; exit $$status
	@echo
	@echo "Installed: $(VST3_DIR)/$(BUNDLE)"
	@echo "Demo:      $(CURDIR)/demo.wav (the demo piece played through the installed plug-in)"
	@echo "In a DAW:  rescan VST3 plug-ins (~/.vst3 is searched by default), add the instrument"
	@echo "           \"Wenola SF2\" (Wenola, Instrument|Sampler) to a MIDI track. It plays the banks"
	@echo "           and drawers a project's state restores. In its editor (docs/editor-main.png) load a"
	@echo "           bank with WCZYTAJ SF2, click a preset to hear it and drag it onto a drawer."

STANDALONE := $(BUILD)/bin/wenola-sf2-standalone

standalone: configure
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-jack
	@echo "Standalone: $(CURDIR)/$(STANDALONE) (the state is kept in the data folder's stan.txt)"
	@echo "MIDI:       connect a source to its ALSA port, e.g. aconnect <source> 'Wenola SF2:events-in'"
	"$(STANDALONE)"

# CPU time of the plug-in against FluidSynth on the same workloads (not a test).
compare:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-vst3 wenola-vst3host
	bash tools/compare-fluidsynth.sh "$(BUILD)"

# Single notes of every preset through the plug-in and through FluidSynth, compared (not a test).
FIDELITY_OPTIONS ?=
fidelity:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-vst3 wenola-vst3host wenola-fidelity wenola-sf2
	bash tools/fidelity-fluidsynth.sh --build "$(BUILD)" $(FIDELITY_OPTIONS)

screenshots: configure
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-vst3 wenola-vst3host
	bash scripts/screenshots.sh "$(BUILD)" docs

fuzz: setup
	sh tests/fuzz/run-fuzz.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)

windows: setup
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_BUILD) -j$(JOBS) --target WenolaSF2-vst3 wenola-vst3host
	@echo
	@echo "Windows bundle: $(CURDIR)/$(WINDOWS_BUILD)/bin/$(BUNDLE) (copy it into C:\Program Files\Common Files\VST3)"
	@echo "Windows host:   $(CURDIR)/$(WINDOWS_BUILD)/tools/vst3host/wenola-vst3host.exe (runs under wine too)"

# The LV2 and CLAP plug-ins, installed where LV2 and CLAP hosts look in the user's home.
LV2_DIR ?= $(HOME)/.lv2
CLAP_DIR ?= $(HOME)/.clap

formats: configure
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-lv2 WenolaSF2-clap
	mkdir -p "$(LV2_DIR)" "$(CLAP_DIR)"
	rm -rf "$(LV2_DIR)/WenolaSF2.lv2"
	cp -R "$(BUILD)/bin/WenolaSF2.lv2" "$(LV2_DIR)/"
	cp "$(BUILD)/bin/WenolaSF2.clap" "$(CLAP_DIR)/"
	@echo
	@echo "Installed: $(LV2_DIR)/WenolaSF2.lv2 and $(CLAP_DIR)/WenolaSF2.clap"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(WINDOWS_BUILD)
