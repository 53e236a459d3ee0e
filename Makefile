# Entry points: `make demo`, `make test`, `make build`, `make sanitize`, `make fuzz`, `make bench`.
BUILD_DIR ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test clean demo sanitize fuzz bench
SANITIZE_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DTAV_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# A tour of the tav tool on two virtual boards. The build's output goes to a
# log, shown only when the build fails.
demo:
	@mkdir -p $(BUILD_DIR)
	@echo "Building (log: $(BUILD_DIR)/demo-build.log) ..."
	@$(MAKE) build >$(BUILD_DIR)/demo-build.log 2>&1 || { cat $(BUILD_DIR)/demo-build.log; exit 1; }
	@tools/tav/demo.sh $(BUILD_DIR)

# The unit, integration and tool tests under AddressSanitizer and
# UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(SANITIZE_DIR) -DTAV_WERROR=ON -DTAV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
fuzz:
	@scripts/install-deps --fuzz
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DTAV_BUILD_FUZZ=ON -DTAV_BUILD_TESTS=OFF \
		-DTAV_BUILD_TOOLS=OFF -DTAV_BUILD_SIM=OFF >/dev/null
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# Builds the benchmarks (Release) and runs them: CPU cost and allocations per
# command, exchange rate under the USB frame model, CPU used while waiting, and
# the library's overhead over bare hidapi on emulated hidraw boards.
bench: deps
	@cmake -S . -B build-bench -DTAV_WERROR=ON -DTAV_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build build-bench -j $(JOBS)
	bench/run.sh build-bench

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR)
