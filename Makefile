# SPDX-License-Identifier: Apache-2.0
# Entry points: `make demo` runs sensorhost's built-in scenario, `make test` every suite.
JOBS ?= $(shell nproc)
TEST_PRESETS := host host-asan arm32
CLANG_FORMAT ?= clang-format
SOURCES = $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)

.PHONY: deps demo test build-% test-% format format-check clean

deps:
	scripts/install-deps

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	@echo "== tests: $* $(if $(filter arm32%,$*),(every binary under qemu-arm),)"
	ctest --preset $* -j $(JOBS)

demo: build-host
	build/host/tools/sensorhost/sensorhost demo

test: deps format-check $(addprefix test-,$(TEST_PRESETS))
	@echo "== all suites passed: $(TEST_PRESETS)"

format:
	$(CLANG_FORMAT) -i $(SOURCES)

format-check: deps
	@$(CLANG_FORMAT) --dry-run --Werror $(SOURCES) && echo "== format: clean"

clean:
	rm -rf build demo-out
