# The reliability runs of docs/RELIABILITY.md, built with clang 14, each in a folder of its own:
#   test-sanitizers  the whole test suite built with ASan and UBSan (build-asan/, made by `make
#                    asan`) and with TSan (build-tsan/, `make tsan`); any report fails its test
#   test-valgrind    the end-to-end recording tests of the plain build (build/), those labelled
#                    valgrind in tests/CMakeLists.txt, under memcheck
#   fuzz             the command-line fuzzer and the finish in place's (build-fuzz/, `make
#                    fuzzer`), each for FUZZ_SECONDS from its committed corpus; what they add to
#                    the corpus and what they find stay in build-fuzz/
ASAN_BUILD_DIR ?= build-asan
TSAN_BUILD_DIR ?= build-tsan
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# The benchmarks are left out: figures taken under a sanitizer mean nothing.
SANITIZER_CONFIG = -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	-DTESSIVO_BUILD_EXAMPLES=ON -DTESSIVO_BUILD_BENCHMARKS=OFF $(PROJECT_CONFIG)
# clang 14's TSan cannot map its shadow memory among every address layout that newer kernels'
# randomisation makes; without randomisation it always can. Where that is refused, run as is.
NO_ASLR = $(shell setarch $$(uname -m) -R true 2>/dev/null && echo setarch $$(uname -m) -R)

.PHONY: deps-sanitize asan tsan fuzzer test-sanitizers test-asan test-tsan test-valgrind fuzz \
	clean-sanitize

deps-sanitize:
	@$(INSTALL_DEPS) sanitize

test-sanitizers: test-asan test-tsan

# Two kinds of test need a host that is not built here. The C# tests' Mono and the Python tests'
# Python load the sanitized library only with the sanitizer's shared runtime preloaded (whose
# leak check would report the host's own blocks); Debian's shared TSan runtime cannot start any
# program, so they are left out under TSan. The package tests build consumers without
# sanitizers, which cannot link a sanitized library: they are left out of both.
HOST_TESTS = csharp|package|python

asan: deps-sanitize
	cmake -S . -B $(ASAN_BUILD_DIR) $(SANITIZER_CONFIG) -DTESSIVO_SANITIZE=address,undefined
	+cmake --build $(ASAN_BUILD_DIR) $(BUILD_JOBS)

test-asan: asan
	cd $(ASAN_BUILD_DIR) && UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) -LE '$(HOST_TESTS)'
	cd $(ASAN_BUILD_DIR) && UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 \
		LD_PRELOAD=$$(clang++-14 -print-file-name=libclang_rt.asan-x86_64.so) \
		ctest --output-on-failure -j $(JOBS) -L 'csharp|python'

tsan: deps-sanitize
	cmake -S . -B $(TSAN_BUILD_DIR) $(SANITIZER_CONFIG) -DTESSIVO_SANITIZE=thread
	+cmake --build $(TSAN_BUILD_DIR) $(BUILD_JOBS)

test-tsan: tsan
	cd $(TSAN_BUILD_DIR) && TSAN_OPTIONS=halt_on_error=1 $(NO_ASLR) \
		ctest --output-on-failure -j $(JOBS) -LE '$(HOST_TESTS)'

# ctest's memory check runs each test under valgrind, valgrind's report in a file of the test's
# own, printed when the test fails (ctest finds no CTest configuration in the folder, and says
# so). Children are not traced: FFmpeg is not ours.
VALGRIND_OPTIONS = --leak-check=full --error-exitcode=1 --trace-children=no
VALGRIND_REPORTS = Testing/Temporary/MemoryChecker.*.log
test-valgrind: build deps-sanitize
	cd $(BUILD_DIR) && rm -f $(VALGRIND_REPORTS) && \
	ctest -T memcheck -L valgrind --output-on-failure -j $(JOBS) \
		--overwrite MemoryCheckCommand="$$(command -v valgrind)" \
		--overwrite 'MemoryCheckCommandOptions=$(VALGRIND_OPTIONS)' || \
	{ grep -L ' ERROR SUMMARY: 0 errors ' $(VALGRIND_REPORTS) | xargs -r cat; exit 1; }

fuzzer: deps-sanitize
	cmake -S . -B $(FUZZ_BUILD_DIR) $(SANITIZER_CONFIG) -DTESSIVO_SANITIZE=address,undefined \
		-DTESSIVO_BUILD_FUZZERS=ON -DTESSIVO_BUILD_TESTS=OFF
	+cmake --build $(FUZZ_BUILD_DIR) $(BUILD_JOBS) --target tessivo_command_line_fuzzer \
		tessivo_in_place_fuzzer

# Each fuzzer: its corpus folder under fuzz/corpus/, its log and findings under build-fuzz/.
FUZZERS = command_line in_place
fuzz: fuzzer
	for fuzzer in $(FUZZERS); do \
		rm -rf $(FUZZ_BUILD_DIR)/corpus-$$fuzzer $(FUZZ_BUILD_DIR)/findings-$$fuzzer; \
		mkdir -p $(FUZZ_BUILD_DIR)/corpus-$$fuzzer $(FUZZ_BUILD_DIR)/findings-$$fuzzer; \
		$(FUZZ_BUILD_DIR)/fuzz/tessivo_$${fuzzer}_fuzzer -max_total_time=$(FUZZ_SECONDS) \
			-timeout=10 -artifact_prefix=$(FUZZ_BUILD_DIR)/findings-$$fuzzer/ \
			$(FUZZ_BUILD_DIR)/corpus-$$fuzzer fuzz/corpus/$$fuzzer \
			2> $(FUZZ_BUILD_DIR)/fuzz-$$fuzzer.log; \
		status=$$?; tail -n 50 $(FUZZ_BUILD_DIR)/fuzz-$$fuzzer.log; \
		[ $$status -eq 0 ] || exit $$status; \
	done

clean: clean-sanitize
clean-sanitize:
	rm -rf $(ASAN_BUILD_DIR) $(TSAN_BUILD_DIR) $(FUZZ_BUILD_DIR)
