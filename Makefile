# The README's commands. Each one installs what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: all deps configure build test test-stress run bench deb check-deb clean

# Make's "Entering directory" lines of CMake's own makefiles say nothing;
# only the build's progress shows. (Ninja needs no such flag.)
QUIET_MAKE = if [ -f "$(1)/Makefile" ]; then set -- -- --no-print-directory; else set --; fi;

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null

build: configure
	@$(call QUIET_MAKE,$(BUILD)) cmake --build $(BUILD) -j $(JOBS) "$$@"

# The stress runs (label "stress") take half a minute; test-stress runs them.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE stress $(CTEST_FLAGS)

test-stress: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L stress $(CTEST_FLAGS)

# The programs `make run` builds, and nothing else (no tests, no
# benchmarks). A program this tree has no target for yet is left out.
RUN_PROGRAMS = quorvel-daemon quorvel-announce quorvel-open

# Runs the daemon in the foreground for the current user. The shipped
# configuration and icon stand in for the machine-wide folder; nothing is
# installed or copied. Ctrl-C stops it with SIGTERM, so it cleans up.
run: configure
	@programs="$$(cmake --build $(BUILD) --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p; s/^\([^ :]*\): .*/\1/p' | \
	    grep -x -e $(subst $() , -e ,$(RUN_PROGRAMS)))"; \
	  $(call QUIET_MAKE,$(BUILD)) cmake --build $(BUILD) -j $(JOBS) --target $$programs "$$@"
	@XDG_CONFIG_DIRS="$(CURDIR)/packaging/xdg" scripts/run-daemon $(BUILD)/bin/quorvel

# The in-process intake benchmark, then every figure of BENCHMARKS.md side by
# side (scripts/bench-daemon; it needs root for its network namespace and is
# skipped, status 77, without).
bench: build
	@$(BUILD)/bin/quorvel_bench --benchmark_filter=BM_Intake
	@scripts/bench-daemon --build $(BUILD) || [ $$? -eq 77 ]

# The Debian package, quorvel_VERSION_ARCH.deb in $(BUILD)/: a build for the
# prefix /usr of its own ($(BUILD)/package) with Debian's optimisation and
# hardening flags (dpkg-buildflags), packed by CPack. check-deb runs lintian
# on it and installs it into a scratch root.
DEB_BUILD = $(BUILD)/package
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

deb: deps
	@cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_C_FLAGS="$$($(DEB_FLAGS) CFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CXXFLAGS) $$($(DEB_FLAGS) CPPFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" \
	  -DQUORVEL_TESTS=OFF -DQUORVEL_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@$(call QUIET_MAKE,$(DEB_BUILD)) cmake --build $(DEB_BUILD) -j $(JOBS) "$$@"
	@rm -f $(DEB_BUILD)/quorvel_*.deb
	@cd $(DEB_BUILD) && cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
	@mv $(DEB_BUILD)/quorvel_*.deb $(BUILD)/
	@ls $(BUILD)/quorvel_*.deb

check-deb: deb
	@scripts/check-deb $(BUILD)/quorvel_$$(sed -n 's/^project(Quorvel VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)_$$(dpkg --print-architecture).deb

clean:
	rm -rf $(BUILD)
