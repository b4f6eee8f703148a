# The two commands of the README: `make demo` and `make test`. Both install missing Debian
# packages when run as root, configure into build/, build and run. `make test` runs every phase
# of CI side by side (mk/test.mk), among them the Windows suite, cross-built into build-windows/
# and run under Wine. `make bench` runs the benchmarks (docs/PERFORMANCE.md); BENCH_ARGS passes
# Google Benchmark flags, DEMO_ARGS the demo's options. `make package` builds the release packages into dist/ (mk/package.mk).
# `make check` is the short loop: the Linux suite alone, built into build/ (a few minutes).
BUILD_DIR ?= build
WINDOWS_BUILD_DIR ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# cmake --build's jobs: JOBS of its own, or under `make -j` (as `make test` builds every tree at
# once) a share of this make's jobserver, which the lines that build pass on with a leading +.
BUILD_JOBS = $(if $(filter --jobserver-auth=%,$(MAKEFLAGS)),,-j $(JOBS))
# `make test` installs every part's packages at the start, and then passes INSTALL_DEPS=true.
INSTALL_DEPS ?= ./scripts/install-deps.sh
# The project's own builds treat warnings as errors; a consumer's build of the library does not.
PROJECT_CONFIG = -DTESSIVO_WARNINGS_AS_ERRORS=ON

.PHONY: all deps deps-windows configure build demo check bench bench-in-place bench-windows clean \
	windows test-windows

all: build

deps:
	@$(INSTALL_DEPS)

deps-windows:
	@$(INSTALL_DEPS) windows

configure: deps
	cmake -S . -B $(BUILD_DIR) $(PROJECT_CONFIG)

build: configure
	+cmake --build $(BUILD_DIR) $(BUILD_JOBS)

demo: build
	$(BUILD_DIR)/examples/demo/tessivo-demo $(DEMO_ARGS)

check: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The end-to-end tests run the Windows FFmpeg that deps-windows has fetched; Tessivo.dll compiles
# in the libyuv source it has fetched.
windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DTESSIVO_TEST_FFMPEG="$$(./scripts/windows-ffmpeg.sh)" \
		-DTESSIVO_LIBYUV_SOURCE="$$(./scripts/libyuv-source.sh)" $(PROJECT_CONFIG)
	+cmake --build $(WINDOWS_BUILD_DIR) $(BUILD_JOBS)

# Wine on a busy machine now and then leaves a program's new child neither running nor ended
# (docs/RELIABILITY.md): a test that fails is run once more, and fails only if it fails again.
test-windows: windows
	cd $(WINDOWS_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2

bench: build
	$(BUILD_DIR)/bench/tessivo_bench $(BENCH_ARGS)

# The finish in place beside indexFirst's copy, on a ten-minute 1080p file FFmpeg makes in the
# temporary folder (docs/PERFORMANCE.md).
bench-in-place: build
	$(BUILD_DIR)/bench/tessivo_in_place_bench $(BENCH_ARGS)

# The Windows pipe against FFmpeg reading the same stream from a file, under Wine with the Windows
# FFmpeg; its data on tmpfs. BENCH_ROUNDS rounds, their medians.
BENCH_ROUNDS ?= 3
bench-windows: windows
	data=$$(mktemp -d /dev/shm/tessivo-bench-XXXXXX) && trap 'rm -rf "$$data"' EXIT && \
	wine=$(WINDOWS_BUILD_DIR)/run-under-wine.sh && \
	$$wine $(WINDOWS_BUILD_DIR)/bin/tessivo_windows_pipe_bench.exe \
		"$$($$wine winepath -w "$$(./scripts/windows-ffmpeg.sh)")" "$$($$wine winepath -w "$$data")" \
		$(BENCH_ROUNDS)

clean:
	rm -rf $(BUILD_DIR) $(WINDOWS_BUILD_DIR)

# The soak (docs/RELIABILITY.md): SOAK_ITERATIONS short sessions of every kind, then descriptors,
# zombies and memory compared with their values after the warm-up; then an MP4 past 4 GB finished
# in place and read back whole.
SOAK_ITERATIONS ?= 3000
.PHONY: soak
soak: build
	$(BUILD_DIR)/tests/tessivo_soak --iterations $(SOAK_ITERATIONS)
	$(BUILD_DIR)/tests/tessivo_large_in_place

include mk/sanitize.mk
include mk/package.mk
include mk/python.mk
include mk/test.mk
