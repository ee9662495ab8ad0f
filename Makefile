# SPDX-License-Identifier: Apache-2.0
# Entry points: `make demo` runs sensorhost's built-in scenario, `make test` every suite.
JOBS ?= $(shell nproc)
TEST_PRESETS := host host-asan host-tsan arm32 arm32-clang
CLANG_FORMAT ?= clang-format
SOURCES = $(shell git ls-files --cached --others --exclude-standard '*.cpp' '*.h' 2>/dev/null)

.PHONY: deps demo test soak build-% test-% fuzz-build fuzz-smoke fuzz-smoke-% fuzz fuzz-run-% \
	format format-check check-android-bp check-soong abi-check abi-update clean bench \
	bench-instructions bench-arm bench-runner bench-readme bench-compare bench-json install golden

deps:
	@scripts/install-deps

build-%: deps
	cmake --preset $* >/dev/null
	cmake --build --preset $* -j $(JOBS)

test-%: build-%
	@echo "== tests: $* $(if $(filter arm32%,$*),(every binary under qemu-arm),)"
	@$(if $(filter arm32%,$*),ctest --preset $* -N -V 2>/dev/null | grep -m1 'Test command:' | sed 's/^/   e.g. /',true)
	ctest --preset $* -j $(JOBS)

# The demo's build shows its progress only, so that the demo's summary is what stays on screen.
demo: deps
	@scripts/quiet-build host $(JOBS)
	@build/host/tools/sensorhost/sensorhost demo

test: deps format-check check-android-bp check-soong $(addprefix test-,$(TEST_PRESETS)) abi-check fuzz-smoke
	$(MAKE) --no-print-directory demo
	tools/sensorhost/tests/check_demo_output.sh demo-out build/host/tools/sensorhost/sensorhost
	tools/sensorhost/tests/check_builds.sh build/host/tools/sensorhost/sensorhost build
	tools/sensorhost/tests/check_adb_transport.sh build/host/tools/sensorhost/sensorhost build
	@echo "== all suites passed: $(TEST_PRESETS), fuzz smoke, demo"

# The golden files (tools/sensorhost/tests/data/): rewrites from the host build each one that its
# command (tools/sensorhost/tests/golden.sh) no longer writes byte for byte, and nothing on a clean
# tree; make test's host suites fail naming this target when one is stale.
golden: build-host
	tools/sensorhost/tests/golden.sh build/host/tools/sensorhost/sensorhost

# libFuzzer targets: clang, in build/fuzz. fuzz-smoke runs a bounded, repeatable number of inputs
# from each seed corpus; fuzz runs each for FUZZ_SECONDS and keeps what it finds in
# build/fuzz/corpus-<target>; fuzz-run-<target> runs one of them.
FUZZ_TARGETS := footer varnik_lists teloma_lists brisca_lists
FUZZ_SECONDS ?= 600
# The list targets run some 100000 inputs a second, the footer target (with dumps) far fewer.
FUZZ_RUNS ?= 20000
FUZZ_RUNS_LISTS ?= 300000
fuzz_runs = $(if $(filter footer,$1),$(FUZZ_RUNS),$(FUZZ_RUNS_LISTS))
fuzz_max_len = $(if $(filter footer,$1),32768,1024)
FUZZ_ARGS = -max_len=$(call fuzz_max_len,$*) -artifact_prefix=build/fuzz/$*- \
	build/fuzz/corpus-$* fuzz/corpus/$*
FUZZ_ENV = QUORLEN_DEVICE_ROOT=$(CURDIR)/build/fuzz/device

fuzz-build: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

fuzz-smoke: $(addprefix fuzz-smoke-,$(FUZZ_TARGETS))

fuzz-smoke-%: fuzz-build
	@echo "== fuzz: $*, $(call fuzz_runs,$*) inputs"
	rm -rf build/fuzz/corpus-$* && mkdir -p build/fuzz/corpus-$*
	$(FUZZ_ENV) build/fuzz/fuzz/$*_fuzz -runs=$(call fuzz_runs,$*) -seed=1 $(FUZZ_ARGS) \
		2>build/fuzz/$*_fuzz.log || { tail -40 build/fuzz/$*_fuzz.log; exit 1; }
	@tail -1 build/fuzz/$*_fuzz.log

fuzz: $(addprefix fuzz-run-,$(FUZZ_TARGETS))

fuzz-run-%: fuzz-build
	mkdir -p build/fuzz/corpus-$*
	$(FUZZ_ENV) build/fuzz/fuzz/$*_fuzz -max_total_time=$(FUZZ_SECONDS) $(FUZZ_ARGS)

# Benchmarks on the plain host build: repetitions interleaved at random, so that a case and its
# baseline see the same machine; BENCH_ARGS adds Google Benchmark flags (--benchmark_filter=...).
BENCH_ARGS ?=
bench: build-host
	mkdir -p build/bench
	build/host/bench/quorlen_bench --benchmark_repetitions=5 --benchmark_min_time=0.05 \
		--benchmark_enable_random_interleaving=true --figures_out=build/bench/times.json $(BENCH_ARGS)

# The sensorhost runner's call rate over its pipes, natively and under qemu-arm (the arm32 build's).
bench-runner: build-host build-arm32
	build/host/bench/sensorhost_runner_bench --benchmark_min_time=0.5 $(BENCH_ARGS)

# compare of two builds at its default depth with -j 4, side by side in alternating rounds:
# native against a copy and against arm32-clang under qemu (the ratio of the two is the
# figure), then against a changed host build; writes build/bench-compare/times.json.
COMPARE_ROUNDS ?= 2
bench-compare: build-host build-arm32-clang
	bench/compare_default.sh build 4 $(COMPARE_ROUNDS)
# The closed loop of sensorhost simulate: frames per second, natively and under qemu-arm.
.PHONY: bench-simulate
bench-simulate: build-host build-arm32
	build/host/bench/sensorhost_simulate_bench --benchmark_min_time=1 $(BENCH_ARGS)
# Its instructions under callgrind (tool and runner), for bench/README.md: build/bench-simulate.
.PHONY: bench-simulate-count
bench-simulate-count: build-host
	mkdir -p build/bench-simulate
	bench/simulate/count.sh build/host/tools/sensorhost/sensorhost build/bench-simulate/counts.json
# sensorhost bus check on a generated 1 GiB kernel trace: throughput and peak memory.
.PHONY: bench-bus
bench-bus: build-host
	bench/bus_trace.sh build/host/tools/sensorhost/sensorhost 1024
# A capture session's peak memory: footer decode (with and without --npz) and plot of 10,000 and
# 100,000 dump pairs, under /usr/bin/time -v.
.PHONY: bench-capture
bench-capture: build-host
	bench/capture_memory.sh build/host 10000 100000
# sensorhost's JSON reading: golden traces line by line and objects at the key cap, as ratios.
bench-json: build-host
	build/host/bench/sensorhost_json_bench --benchmark_min_time=0.2 $(BENCH_ARGS)

bench-instructions: build-host
	bench/instructions.sh build/host/bench/quorlen_bench_instructions

# Instructions per call on the two ARM builds, exact, under qemu-arm with our counting plugin,
# beside the callgrind count of the host build; writes build/bench-arm/counts.json.
bench-arm: build-host build-arm32 build-arm32-clang
	bench/arm/counts.sh build

# bench/README.md's tables, between their markers, from what make bench-arm counted
# (build/bench-arm) and, when make bench has run, its times (build/bench/times.json). make test
# checks the committed instruction counts against the code (bench_arm_figures, bench_x86_figures).
bench-readme: bench-readme-sensorhost
bench-readme:
	/usr/bin/python3 bench/arm/figures.py update bench/README.md build/bench-arm build/bench/times.json
	if [ -f build/bench-simulate/counts.json ]; then /usr/bin/python3 bench/simulate/figures.py \
		update bench/README.md build/bench-simulate/counts.json; fi

# sensorhost's own figures (the runner protocol, compare's cases and sweeps, JSON reading):
# instruction counts under callgrind of the host build, and the side-by-side compare times
# that make bench-compare wrote; make test checks the counts (bench_sensorhost_figures).
.PHONY: bench-readme-sensorhost
bench-readme-sensorhost: build-host
	/usr/bin/python3 bench/sensorhost/counts.py count build/host build/bench-sensorhost/counts.json
	/usr/bin/python3 bench/sensorhost/counts.py update bench/README.md \
		build/bench-sensorhost/counts.json build/bench-compare/times.json

# The long run: SOAK_FRAMES frames through the host build's plug-ins (make test runs fewer).
SOAK_FRAMES ?= 1000000
soak: build-host
	QUORLEN_SOAK_FRAMES=$(SOAK_FRAMES) build/host/tests/soak_test

format:
	$(CLANG_FORMAT) -i $(SOURCES)

format-check: deps
	@$(CLANG_FORMAT) --dry-run --Werror $(SOURCES) && echo "== format: clean"

# Android.bp is generated from the CMake build: android-bp rewrites the committed file, and
# check-android-bp (make test) regenerates it into build/android-bp and fails with the diff.
.PHONY: android-bp
android-bp: deps
	scripts/gen-android-bp --output Android.bp

check-android-bp: deps
	scripts/gen-android-bp --check

# Android.bp as a platform tree's Soong loads it (Soong's own C/C++ module types, built once from
# Debian's Go source into build/soong/tool), for a 32-bit ARM vendor device; see README.md for
# what this Soong cannot see.
check-soong: deps
	scripts/check-soong

# The plug-ins' ABI (exported functions, host records, the table) of both arm32 builds against
# the baseline in abi/; abi-update rewrites the baseline from the arm32 build (docs/integrating.md: when).
abi-check: build-arm32 build-arm32-clang
	scripts/check-abi build/arm32 build/arm32-clang

abi-update: build-arm32
	scripts/check-abi --update build/arm32

clean:
	rm -rf build demo-out

# The Python module's suite on the arm32 plug-ins, through the runner under qemu (the host build's
# module and tool drive them).
test-python-arm32: build-host build-arm32
	PYTHONPATH=build/host/python SENSORHOST_BINARY=build/host/tools/sensorhost/sensorhost \
		QUORLEN_TEST_LIB_DIR=build/arm32/plugins \
		/usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
.PHONY: test-python-arm32
test: test-python-arm32
# The docs' example blocks that need the ARM builds: CTest's docs_commands_test runs the rest on
# the host build, before the ARM builds exist on a fresh machine.
docs-test-arm: build-host build-arm32
	/usr/bin/python3 tools/sensorhost/tests/docs_commands_test.py --source . --build build/host \
		--sensorhost build/host/tools/sensorhost/sensorhost --needs-only --require
.PHONY: docs-test-arm
test: docs-test-arm
# sensorhost as a tool: PREFIX/bin/sensorhost, its man page and completions, and the host and
# arm32 plug-ins each with their runner in PREFIX/lib/sensorhost/<build>.
PREFIX ?= /usr/local
install: build-host build-arm32
	cmake --install build/host --prefix $(PREFIX)
	cmake --install build/arm32 --prefix $(PREFIX)
