# Set-up commands (README): `make run` builds and starts the program,
# `make test` builds and runs every test. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test test-fast bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/src/app/mvkl

# Everything CI runs: plain build, GUI tests on a virtual desktop,
# AddressSanitizer + UndefinedBehaviorSanitizer, ThreadSanitizer, fuzzers.
test: deps
	scripts/run-tests

# The plain build's tests only.
test-fast: build
	scripts/with-desktop ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

bench: build
	scripts/with-desktop scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) build build-*
