# The two commands of the README: `make run` and `make test`; and `make install`,
# `make uninstall` and `make deb`.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
CLANG_BUILD ?= build-clang
TSAN_BUILD  ?= build-tsan
DEB_BUILD   ?= build-deb
JOBS        ?= $(shell nproc)
RUN_DIR     ?= $(BUILD)/run
PREFIX      ?= /usr/local
DESTDIR     ?=
# Warnings are errors where CI runs (CI=true, as .ci/run and CI services set it); WERROR=ON
# asks for it anywhere.
WERROR      ?= $(if $(filter true 1 yes,$(CI)),ON,OFF)
CONFIGURE    = cmake -S . -G Ninja -DQV_WERROR=$(WERROR)

.PHONY: setup build build-asan build-clang build-tsan run test tsan dist install uninstall deb \
        fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	@$(CONFIGURE) -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	@$(CONFIGURE) -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The plain configuration with clang: the code builds, warns and passes with both compilers.
build-clang: setup
	@$(CONFIGURE) -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(CLANG_BUILD) -j $(JOBS)

# ThreadSanitizer: only what its tests run (the unit, e2e and integration tests, the program).
TSAN_TARGETS = unit_tests e2e_tests integration_tests conformance_tests qvtest qv_data
build-tsan: setup
	@$(CONFIGURE) -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

dist: build
	@cmake --build $(BUILD) --target dist

# The programs, the data files, the manual pages and the documents under $(PREFIX), in
# $(DESTDIR) when that is set; the build's install_manifest.txt lists every file put there.
install: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

# Exactly the files of that manifest (under the same DESTDIR), and the program's own
# directories once they are empty.
uninstall:
	@DESTDIR="$(DESTDIR)" bash scripts/uninstall.sh $(BUILD)/install_manifest.txt

# The Debian package in $(DEB_BUILD)/, checked by lintian.
deb: setup
	@JOBS=$(JOBS) bash scripts/make-deb.sh $(DEB_BUILD)

# A ready work directory: the data files beside the program, the sim bus images made there.
run: build
	@mkdir -p $(RUN_DIR)
	@cp -f $(BUILD)/data/*.dat $(RUN_DIR)/ 2>/dev/null || true
	@cd $(RUN_DIR) && exec ../qvtest

# Every test in the plain build; under the sanitizers and clang all but the nosan ones (the
# guest's, the timing ones and the format check, which the plain run has done).
test: build build-asan build-clang
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS); rc=$$?; \
	  if [ -f tests/vm/guest/skipped ]; then echo "vm: guest tests skipped: $$(cat tests/vm/guest/skipped)"; fi; \
	  exit $$rc
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE nosan
	@cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS) -LE nosan
	@$(MAKE) --no-print-directory tsan

# Every report of every process (the tests and the programs they start) goes to a file of its
# own, so that a race in a child the test does not watch still fails the run. A report of a
# signal alone is no thread's fault (PtyExit sends qvtest a SIGSEGV on purpose): counted, not
# failed on.
tsan: build-tsan
	@rm -rf $(TSAN_BUILD)/tsan-reports && mkdir -p $(TSAN_BUILD)/tsan-reports
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 log_path=$$PWD/tsan-reports/report" \
	    ctest --output-on-failure -j $(JOBS) -L 'unit|e2e|integration' -LE nosan; rc=$$?; \
	  all=$$(ls tsan-reports | wc -l); \
	  races=$$(grep -l 'WARNING: ThreadSanitizer' tsan-reports/report.* 2>/dev/null || true); \
	  if [ -n "$$races" ]; then \
	    cat $$races; echo "tsan: $$(echo $$races | wc -w) report(s) in $(TSAN_BUILD)/tsan-reports"; \
	    exit 1; \
	  fi; \
	  [ $$all -eq 0 ] || echo "tsan: no races; $$all report(s) of a signal in $(TSAN_BUILD)/tsan-reports"; \
	  exit $$rc

# Each fuzz target for FUZZ_SECONDS (clang and libFuzzer); new inputs gather in
# $(FUZZ_BUILD)/corpus/, crashes in $(FUZZ_BUILD)/crashes/ (copy one into tests/fuzz/corpus/
# once it is fixed: `make test` replays every checked-in input).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= bus iscsi_url device datafiles script defects tape menus plan relay
fuzz:
	@bash scripts/setup.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	    mkdir -p $(FUZZ_BUILD)/corpus/$$t $(FUZZ_BUILD)/crashes $(FUZZ_BUILD)/work/$$t; \
	    echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	    f=$(CURDIR)/$(FUZZ_BUILD); \
	    (cd $$f/work/$$t && $$f/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) \
	        -timeout=20 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
	        -artifact_prefix=$$f/crashes/$$t- \
	        $$f/corpus/$$t $(CURDIR)/tests/fuzz/corpus/$$t 2>&1 | tail -n 12); \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(DEB_BUILD)
