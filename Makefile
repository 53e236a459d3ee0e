# Entry points: `make demo`, `make test`, `make build`, `make sanitize`, `make fuzz`, `make bench`,
# `make package`, `make package-test`.
BUILD_DIR ?= build
MAKEFLAGS += --no-print-directory
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build test clean demo sanitize tsan fuzz bench package package-test
SANITIZE_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
PACKAGE_DIR ?= build-deb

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
	ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) -LE no-sanitizer

# The unit, integration and tool tests under ThreadSanitizer. glib and
# umockdev are not instrumented; their own synchronisation is suppressed by
# name in sim/hidraw/tsan.supp.
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -DTAV_WERROR=ON -DTAV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/sim/hidraw/tsan.supp halt_on_error=1 $${TSAN_OPTIONS:-}" \
		ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -LE 'no-sanitizer|no-tsan'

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

# Debian packages, built from a copy of the tree in $(PACKAGE_DIR)/src so that
# the tree stays clean; the .debs land in $(PACKAGE_DIR). The copy holds the
# files git knows of (tracked and not ignored), as they are on disk; outside a
# git checkout, everything but the build folders.
package:
	@scripts/install-deps --package
	rm -rf $(PACKAGE_DIR)
	mkdir -p $(PACKAGE_DIR)/src
	if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
		git ls-files -z --cached --others --exclude-standard | \
			xargs -0 sh -c 'for f; do [ -e "$$f" ] && printf "%s\0" "$$f"; done' sh | \
			tar --null -T - -cf - | tar -xf - -C $(PACKAGE_DIR)/src; \
	else \
		tar --exclude='./build*' -cf - . | tar -xf - -C $(PACKAGE_DIR)/src; \
	fi
	cd $(PACKAGE_DIR)/src && dpkg-buildpackage -us -uc -b -j$(JOBS) >../build.log 2>&1 || \
		{ tail -n 60 ../build.log; echo "dpkg-buildpackage failed; full log: $(PACKAGE_DIR)/build.log"; exit 1; }
	@grep -A40 'dpkg-gensymbols: warning' $(PACKAGE_DIR)/build.log || true
	lintian --fail-on error --display-info $(PACKAGE_DIR)/*.changes
	@ls $(PACKAGE_DIR)/*.deb

# Installs the packages on this machine (as root), tries them from the
# installed files only, and purges them again whatever the outcome.
package-test: package
	tests/package/check_packages.sh $(PACKAGE_DIR)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(PACKAGE_DIR)
