# The two commands of the README: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
RUN_DIR    ?= $(BUILD)/run

.PHONY: setup build build-asan run test dist clean

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

dist: build
	@cmake --build $(BUILD) --target dist

# A ready work directory: the data files beside the program, the sim bus images made there.
run: build
	@mkdir -p $(RUN_DIR)
	@cp -f $(BUILD)/data/*.dat $(RUN_DIR)/ 2>/dev/null || true
	@cd $(RUN_DIR) && exec ../qvtest

test: build build-asan
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE nosan

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
