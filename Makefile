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
# installed or copied.
run: build
	@XDG_CONFIG_DIRS="$(CURDIR)/packaging/xdg" $(BUILD)/bin/quorvel

bench: build
	@$(BUILD)/bin/quorvel_bench

clean:
	rm -rf $(BUILD)
