# The commands: `make run`, `make test` and `make demo`. Each installs what is missing first.
BUILD     ?= build
JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja
# Tests that open windows need a display; give them a virtual one when none is set.
XVFB      := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24")

.PHONY: all deps configure build run test demo bench fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Quick >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(XVFB) $(BUILD)/bin/ombrel-desktop

test: build
	cd $(BUILD) && $(XVFB) ctest --output-on-failure -j $(JOBS) --timeout 600

# The app against the stand-in server and the fake helper, in folders of its
# own under $(BUILD)/demo (see the README).
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target ombrel-desktop fake-ombrel vsl-keeper-host standin-server
	@scripts/demo $(BUILD)

# Every benchmark, then one table of each measure against its peer of the same run.
RESULTS := build-bench/results
bench: deps
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DOMBREL_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@rm -rf $(RESULTS) && mkdir -p $(RESULTS)
	@for b in build-bench/bin/*_bench; do [ -x "$$b" ] && { echo "== $$b"; \
	   $(XVFB) "$$b" --benchmark_out=$(RESULTS)/$$(basename $$b).json --benchmark_out_format=json || exit 1; }; done; \
	 for s in bench/*/*.sh; do [ -x "$$s" ] && { echo "== $$s"; BENCH_RESULTS=$(RESULTS) "$$s" build-bench || exit 1; }; done; true
	@python3 bench/table.py $(RESULTS)

# Each fuzzer runs for FUZZ_SECONDS on its own corpus folder, seeded from
# fuzz/*/corpus/<fuzzer> when the tree has one. clang 19 is the first whose
# C++ library support covers std::expected. CI's check builds without debug
# information (FUZZ_DEBUG=-g0), which makes it about an eighth cheaper.
FUZZ_SECONDS ?= 30
FUZZ_BUILD   ?= build-fuzz
FUZZ_DEBUG   ?= -g
fuzz: deps
	@CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DOMBREL_FUZZ=ON \
	   -DCMAKE_C_FLAGS_DEBUG=$(FUZZ_DEBUG) -DCMAKE_CXX_FLAGS_DEBUG=$(FUZZ_DEBUG) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@for f in $(FUZZ_BUILD)/bin/*_fuzz; do [ -x "$$f" ] || continue; n=$$(basename $$f); \
	   mkdir -p $(FUZZ_BUILD)/corpus/$$n; \
	   echo "== $$f"; "$$f" -max_total_time=$(FUZZ_SECONDS) $(FUZZ_BUILD)/corpus/$$n \
	     $$(ls -d fuzz/*/corpus/$$n 2>/dev/null) || exit 1; done

clean:
	rm -rf $(BUILD) build-bench $(FUZZ_BUILD)
