# The commands: `make run`, `make test` and `make demo`; `make install`,
# `make uninstall` and `make release`. Each installs what is missing first.
BUILD     ?= build
JOBS      ?= $(shell nproc)
GENERATOR := -G Ninja
# Tests that open windows need a display; give them a virtual one when none is
# set, which never resets (else it does once its last client goes, and refuses
# the clients that come meanwhile).
XVFB      := $(if $(DISPLAY),,xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

.PHONY: all deps configure build run test demo bench fuzz clean install uninstall release release-build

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

# Every benchmark and benchmark script to its end, then one table of each
# measure against its peer and its limit of the same run, with its goal. A
# benchmark that fails is named at the end and fails the target, after the
# rest have run. The build is Release, as the app and its programs ship.
RESULTS := build-bench/results
bench: deps
	@cmake -S . -B build-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DOMBREL_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS) --target benchmarks
	@rm -rf $(RESULTS) && mkdir -p $(RESULTS)
	@failed=; \
	 for n in $$(cat build-bench/benchmarks.txt); do b=build-bench/bin/$$n; echo "== $$b"; \
	   $(XVFB) "$$b" --benchmark_out=$(RESULTS)/$$n.json --benchmark_out_format=json || failed="$$failed $$n"; done; \
	 for s in bench/*/*.sh; do [ -x "$$s" ] || continue; echo "== $$s"; \
	   BENCH_RESULTS=$$(pwd)/$(RESULTS) "$$s" build-bench || failed="$$failed $$s"; done; \
	 python3 bench/table.py $(RESULTS) || failed="$$failed table"; \
	 if [ -n "$$failed" ]; then echo "make bench: failed:$$failed" >&2; exit 1; fi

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

# The app installed for one person (see the README): a Release build of its
# programs laid out under PREFIX. RELEASE_BUILD keeps the record of what was
# put where, which `make uninstall` reads.
PREFIX        ?= $(HOME)/.local
RELEASE_BUILD ?= build-release
INSTALLED     := ombrel-desktop tostary ombrel-key vsl-keeper-host ombrel-icons
release-build: deps
	@cmake -S . -B $(RELEASE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(RELEASE_BUILD) -j $(JOBS) --target $(INSTALLED)

install: release-build
	@cmake --install $(RELEASE_BUILD) --prefix $(abspath $(PREFIX))
	@scripts/desktop-caches $(abspath $(PREFIX))

uninstall:
	@scripts/uninstall $(RELEASE_BUILD)/install_manifest.txt
	@scripts/desktop-caches $(abspath $(PREFIX))

# A release the app's update installs, in RELEASE_OUT: VERSION (default: the
# sources' version) and RELEASE_URL as scripts/release describes them.
RELEASE_OUT ?= $(RELEASE_BUILD)/release
release: release-build
	@scripts/release $(RELEASE_BUILD) $(RELEASE_OUT) $(VERSION)

clean:
	rm -rf $(BUILD) build-bench $(FUZZ_BUILD) $(RELEASE_BUILD)
