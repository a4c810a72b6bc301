# The two commands of the README. `make test`: install what is missing, configure, build
# everything and run every test. `make run`: build the VST3 bundle, install it into ~/.vst3/
# and show what our VST3 host reads from it.
BUILD ?= build
JOBS ?= 2
VST3_DIR ?= $(HOME)/.vst3
BUNDLE := WenolaSF2.vst3

.PHONY: setup configure test run clean

setup:
	bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

test: configure
	cmake --build $(BUILD) -j$(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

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
	rm -rf $(BUILD)
