# Set-up commands (README): `make run` builds and starts the program,
# `make test` builds and runs every test. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run package test test-fast bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/src/app/mvkl

# The Debian package, build/mvkl_<version>_<architecture>.deb.
package: build
	cmake --build $(BUILD) --target package

# Everything CI runs: plain build, GUI tests on a virtual desktop, the
# Debian package installed and run,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, fuzzers.
test: deps
	scripts/run-tests

# The plain build's tests only.
test-fast: build
	scripts/with-desktop ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -LE '^package$$'

bench: build
	scripts/with-desktop scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) build build-*
