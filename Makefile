# The two commands of the README: `make demo` and `make test`.
BUILD      ?= build
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)
# Wine suites at once: each keeps several threads busy, and more than half
# the cores starve the suites' timed waits.
WINE_JOBS  ?= $(shell echo $$(( ($$(nproc) + 1) / 2 )))

WIN_BUILD  ?= build-win

.PHONY: all deps configure build test demo bench windows windows-test clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/tools/host/gafren-host --lib $(BUILD)/libgafren.so.1 tools/host/demo.gfs

bench: build
	for b in $(BUILD)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done

# Gafren.dll for 64-bit Windows with the mingw-w64 cross compiler, its
# stand-in DLLs and test suites; windows-test runs the suites under wine.
windows:
	bash scripts/install-deps.sh --windows
	JOBS=$(JOBS) bash scripts/build-gtest-win.sh $(abspath $(WIN_BUILD))/gtest
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DGAFREN_WIN_DEPS_PREFIX=$(abspath $(WIN_BUILD))/gtest $(CMAKE_ARGS)
	cmake --build $(WIN_BUILD) -j $(JOBS)

windows-test: windows
	bash scripts/run-wine-tests.sh $(WIN_BUILD) $(WINE_JOBS)

clean:
	rm -rf build build-*
