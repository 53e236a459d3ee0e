# Entry points: `make demo`, `make test`, `make build`, `make bench`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test clean demo

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DTAV_WERROR=ON $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# A tour of the tav tool on two virtual boards.
demo: build
	@tools/tav/demo.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
