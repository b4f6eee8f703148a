# The Python package (bindings/python/README.md):
#   test-python   its pytest suite against the Linux build (build/), as ctest runs it (label python)
#   bench-python  its benchmark beside the usual way, subprocess.Popen FFmpeg written from the
#                 loop (docs/PERFORMANCE.md); BENCH_PYTHON_ARGS passes the benchmark's options
#   wheel         into dist/: the Linux wheel alone, whose library is built self-contained in
#                 build-wheel/ (libyuv compiled in from Debian's source, the C++ runtime linked
#                 in), without the Windows cross-build
#   test-wheel    its contents, and the wheel installed into a fresh venv, recording
#   wheels        into dist/: the Linux wheel, and the Windows wheel, which carries Tessivo.dll
#                 of build-windows/
#   test-wheels   both wheels' contents, and the Linux wheel installed and recording
# Debian's Python: the PATH's python3 may be another.
PYTHON ?= /usr/bin/python3
WHEEL_BUILD_DIR ?= build-wheel
PYTHON_PACKAGE = bindings/python
# libstdc++ linked in, and of it only what the library uses: what it leaves out would refer to
# a newer glibc than the library itself does.
WHEEL_LINK_FLAGS = -static-libstdc++ -Wl,--gc-sections

.PHONY: deps-python deps-wheel test-python bench-python wheel-library wheel test-wheel wheels test-wheels \
	clean-python

deps-python:
	@$(INSTALL_DEPS) python

deps-wheel:
	@$(INSTALL_DEPS) wheel

test-python: deps-python build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L python

bench-python: deps-python build
	TESSIVO_LIBRARY=$(CURDIR)/$(BUILD_DIR)/src PYTHONPATH=$(CURDIR)/$(PYTHON_PACKAGE) PYTHONDONTWRITEBYTECODE=1 \
		$(PYTHON) $(PYTHON_PACKAGE)/bench/recorder_bench.py $(BENCH_PYTHON_ARGS)

wheel-library: deps-wheel
	cmake -S . -B $(WHEEL_BUILD_DIR) $(PROJECT_CONFIG) -DCMAKE_BUILD_TYPE=Release \
		-DTESSIVO_LIBYUV_SOURCE="$$(./scripts/libyuv-source.sh)" \
		-DTESSIVO_BUILD_TESTS=OFF -DTESSIVO_BUILD_EXAMPLES=OFF -DTESSIVO_BUILD_BENCHMARKS=OFF \
		-DTESSIVO_BUILD_CSHARP=OFF "-DCMAKE_SHARED_LINKER_FLAGS=$(WHEEL_LINK_FLAGS)"
	+cmake --build $(WHEEL_BUILD_DIR) $(BUILD_JOBS) --target tessivo

# The platform tags come from the libraries themselves (tools/build_wheel.py). The recipes are
# also package's and test-packages' own (mk/package.mk), which make the wheels beside the rest.
define make_linux_wheel
mkdir -p $(DIST_DIR)
rm -f $(DIST_DIR)/tessivo-*-manylinux_*.whl
$(PYTHON) $(PYTHON_PACKAGE)/tools/build_wheel.py --library $(WHEEL_BUILD_DIR)/src/libtessivo.so.0 \
	--out $(DIST_DIR)
endef
define make_wheels
$(make_linux_wheel)
rm -f $(DIST_DIR)/tessivo-*-win_amd64.whl
$(PYTHON) $(PYTHON_PACKAGE)/tools/build_wheel.py --library $(WINDOWS_BUILD_DIR)/bin/Tessivo.dll \
	--out $(DIST_DIR)
endef
# $(1): the wheels to check; the Linux one of them is installed into a fresh venv and records.
define check_wheels_of
$(PYTHON) $(PYTHON_PACKAGE)/tools/check_wheel.py $(1)
TESSIVO_TEST_WHEEL="$$(ls $(DIST_DIR)/tessivo-*-manylinux_*_x86_64.whl)" PYTHONDONTWRITEBYTECODE=1 \
	PYTHONPATH=$(CURDIR)/$(PYTHON_PACKAGE) \
	$(PYTHON) -m pytest -p no:cacheprovider -q $(PYTHON_PACKAGE)/tests/test_install.py \
	-k wheel
endef
check_wheels = $(call check_wheels_of,$(DIST_DIR)/tessivo-*.whl)

wheel: wheel-library
	$(make_linux_wheel)

test-wheel: wheel
	$(call check_wheels_of,$(DIST_DIR)/tessivo-*-manylinux_*_x86_64.whl)

wheels: wheel-library windows
	$(make_wheels)

test-wheels: wheels
	$(check_wheels)

clean: clean-python
clean-python:
	rm -rf $(WHEEL_BUILD_DIR)
