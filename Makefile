# Convenience targets around the CMake build in build/.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE ?=

FUZZ_SECONDS ?= 60

.PHONY: all configure demo test fuzz install bench format package clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DLOXA_SANITIZE=$(SANITIZE) >/dev/null

# The main job on the bundled example: every reference to the routine at 010Dh.
demo: all
	$(BUILD)/briso examples/demo.com 100 10D

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each, built with clang and sanitizers.
fuzz:
	fuzz/run.sh $(FUZZ_SECONDS)

install: all
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
