# Convenience targets around the CMake build in build/.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?=
WERROR ?=
STATIC ?=
PORTABLE_SCAN ?= ON
# Only what was given on make's command line goes to CMake's cache, so that
# a plain `make` keeps what was set before, with cmake or an earlier make.
given = $(if $(filter command line,$(origin $(1))),$(2))
CMAKE_FLAGS = $(call given,PREFIX,-DCMAKE_INSTALL_PREFIX=$(PREFIX)) \
	$(call given,SANITIZE,-DLOXA_SANITIZE=$(SANITIZE)) \
	$(call given,WERROR,-DLOXA_WERROR=$(if $(WERROR),ON,OFF)) \
	$(call given,STATIC,-DLOXA_STATIC=$(if $(STATIC),ON,OFF)) \
	$(call given,PORTABLE_SCAN,-DLOXA_PORTABLE_SCAN=$(PORTABLE_SCAN))

FUZZ_SECONDS ?= 60

.PHONY: all configure demo test fuzz install bench format package clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

# The main job on the bundled example: every reference to the routine at 010Dh,
# by briso and by loxa.
demo: all
	$(BUILD)/briso examples/demo.com 100 10D
	@echo  # briso's list ends without a line end, as its format has it
	$(BUILD)/loxa refs 10D examples/demo.com

test: all
	@test -f $(BUILD)/CTestTestfile.cmake || { echo "The tests are not built:" \
		"GoogleTest is missing. Install it with: apt-get install libgtest-dev libgmock-dev"; \
		exit 1; }
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each, built with clang and sanitizers.
fuzz:
	LOXA_WERROR=$(if $(WERROR),ON,OFF) fuzz/run.sh $(FUZZ_SECONDS)

# briso's and loxa's scans per copy against memchr, a plain word search, the
# block search alone and the entry writer (Google Benchmark),
# then whole runs against floors built from C, of the default build, a static
# one and one with the AVX2 copy; then loxa refs against its floor and
# against ripgrep, on one file, 2,000 files and 1 GB.
BENCH_BUILDS = build-bench build-bench-default build-bench-static
bench:
	cmake -S . -B build-bench -DLOXA_BUILD_TESTS=OFF -DLOXA_BUILD_BENCHMARKS=ON \
		-DLOXA_PORTABLE_SCAN=OFF >/dev/null
	cmake -S . -B build-bench-default -DLOXA_BUILD_TESTS=OFF >/dev/null
	cmake -S . -B build-bench-static -DLOXA_BUILD_TESTS=OFF -DLOXA_STATIC=ON >/dev/null
	for b in $(BENCH_BUILDS); do cmake --build $$b -j $(JOBS) >/dev/null || exit 1; done
	build-bench/scan_benchmark --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
	bench/whole_process.sh build-bench-default/briso build-bench-static/briso build-bench/briso
	bench/loxa_figures.sh build-bench-default/loxa build-bench-static/loxa

install: all
	cmake --install $(BUILD) $(call given,PREFIX,--prefix $(PREFIX))

# A .deb of both programs, their man pages and the README, in $(BUILD).
package: all
	cd $(BUILD) && cpack -G DEB

# Every C++ file in the project, formatted in place.
format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-avx2 $(BENCH_BUILDS)
