# The two commands of the README: `make demo` and `make test`. Both install missing Debian
# packages when run as root, configure into build/, build and run. `make bench` runs the
# benchmarks (docs/PERFORMANCE.md); BENCH_ARGS passes Google Benchmark flags.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build demo test bench clean

all: build

deps:
	@./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

demo: build
	$(BUILD_DIR)/examples/demo/tessivo-demo

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	$(BUILD_DIR)/bench/tessivo_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR)
