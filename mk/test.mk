# `make test`: every phase of CI, each one the target that runs it alone (`make test-windows`,
# `make test-asan` ...), in four steps:
#   1. the Debian packages of every part, in one call of install-deps.sh;
#   2. the trees, each configured and built once, side by side under one make -j $(JOBS): the
#      compilers of all of them share the cores through make's jobserver;
#   3. the Windows suite alone, with every core: 46 s on 15 cores, where beside the other phases
#      it took two minutes (docs/PERFORMANCE.md, The test run);
#   4. the other phases, TEST_SLOTS of them at a time, each given JOBS=$(PHASE_JOBS) (its ctest
#      -j, a share of the cores: the suites hold tests of timing).
# The phases take the trees of step 2 as made.
# Each tree and phase writes its output into $(TEST_LOGS)/<target>.log; one that fails prints
# its log whole and the others go on. The run ends with a line for each, its time and whether it
# passed, and fails if any failed.
TEST_LOGS ?= build-logs
TEST_TREES = build windows release wheel-library asan tsan fuzzer
TEST_ALONE = test-windows
# The longest first (as measured on 15 cores), so that the short ones fill the slots at the end.
TEST_PHASES = check test-release test-asan test-tsan fuzz test-valgrind test-packages soak
# A slot for every CORES_PER_PHASE cores, and at least one: on two cores the phases run one
# after another, each with both.
CORES_PER_PHASE ?= 3
TEST_SLOTS = $(shell slots=$$(($(JOBS) / $(CORES_PER_PHASE))); echo $$((slots > 0 ? slots : 1)))
PHASE_JOBS = $(shell echo $$(($(JOBS) / $(TEST_SLOTS))))

.PHONY: test

test:
	@$(INSTALL_DEPS) windows sanitize python wheel
	@rm -rf $(TEST_LOGS) && mkdir -p $(TEST_LOGS)
	+@$(MAKE) --no-print-directory -k -j $(JOBS) --output-sync=target \
		$(addprefix tree-,$(TEST_TREES)) || { $(test_summary); exit 1; }
	@$(MAKE) --no-print-directory PHASE_JOBS=$(JOBS) phase-$(TEST_ALONE); alone=$$?; \
	$(MAKE) --no-print-directory -k -j $(TEST_SLOTS) --output-sync=target \
		$(addprefix phase-,$(TEST_PHASES)); status=$$?; $(test_summary); \
	[ $$alone -eq 0 ] && exit $$status; exit $$alone

define test_summary
echo; echo "make test, each part's output in $(TEST_LOGS)/<target>.log:"; \
	for name in $(TEST_TREES) $(TEST_ALONE) $(TEST_PHASES); do \
		if [ -f $(TEST_LOGS)/$$name.result ]; then cat $(TEST_LOGS)/$$name.result; fi; \
	done
endef

# The tree's make takes its share of the jobserver (the leading +).
tree-%:
	+@./scripts/phase.sh $(TEST_LOGS) $* $(MAKE) --no-print-directory --output-sync=none \
		INSTALL_DEPS=true $*

# A phase's make is a make of its own, with no part in the jobserver that runs the phases: its
# MAKEFLAGS lose the jobserver, and it is named through PHASE_MAKE, since a line that names
# $(MAKE) itself would hand the jobserver's pipe on to every test. -o takes a tree as made.
PHASE_MAKE := $(MAKE)
phase-%:
	@MAKEFLAGS='$(filter-out -j% --jobserver-auth=%,$(MAKEFLAGS))' ./scripts/phase.sh $(TEST_LOGS) \
		$* $(PHASE_MAKE) --no-print-directory --output-sync=none INSTALL_DEPS=true \
		JOBS=$(PHASE_JOBS) $(addprefix -o ,$(TEST_TREES)) $*

.PHONY: clean-test-logs
clean: clean-test-logs
clean-test-logs:
	rm -rf $(TEST_LOGS)
