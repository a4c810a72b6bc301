# The two commands of the README. `make test`: install what is missing, configure, build
# everything and run every test. `make run`: build the VST3 bundle, install it into ~/.vst3/
# and show what our VST3 host reads from it. `make sanitize`: every test again, built with the
# address and undefined-behaviour sanitizers (CI runs it after `make test`).
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= 2
VST3_DIR ?= $(HOME)/.vst3
BUNDLE := WenolaSF2.vst3

.PHONY: setup configure test sanitize run clean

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

run: configure
	cmake --build $(BUILD) -j$(JOBS) --target WenolaSF2-vst3
	mkdir -p "$(VST3_DIR)"
	rm -rf "$(VST3_DIR)/$(BUNDLE)"
	cp -R "$(BUILD)/bin/$(BUNDLE)" "$(VST3_DIR)/"
	@echo "Installed $(VST3_DIR)/$(BUNDLE)"
	@if cmake --build $(BUILD) --target help | grep -qw wenola-vst3host; then \
	  cmake --build $(BUILD) -j$(JOBS) --target wenola-vst3host && \
	  "$(BUILD)/tools/vst3host/wenola-vst3host" info "$(VST3_DIR)/$(BUNDLE)"; \
	else \
	  find "$(VST3_DIR)/$(BUNDLE)" -type f; \
	fi

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
