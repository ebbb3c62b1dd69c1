# The README's commands. Each one installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all deps configure build test run bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

# Runs the daemon in the foreground for the current user. The shipped
# configuration and icon stand in for the machine-wide folder; nothing is
# installed or copied. Ctrl-C stops it with SIGTERM, so it cleans up.
run: build
	@XDG_CONFIG_DIRS="$(CURDIR)/packaging/xdg" scripts/run-daemon $(BUILD)/bin/quorvel

# The in-process intake benchmark, then every figure of BENCHMARKS.md side by
# side (scripts/bench-daemon; it needs root for its network namespace and is
# skipped, status 77, without).
bench: build
	@$(BUILD)/bin/quorvel_bench --benchmark_filter=BM_Intake
	@scripts/bench-daemon --build $(BUILD) || [ $$? -eq 77 ]

clean:
	rm -rf $(BUILD)
