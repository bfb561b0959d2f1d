# Front door: make test | make demo | make bench
PYTHON    ?= /usr/bin/python3
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS      ?= $(shell nproc 2>/dev/null || echo 4)

# The built extension module lands here; tests, the demo and benchmarks import it from there.
MODULE_DIR := $(abspath $(BUILD_DIR))/python

.PHONY: all deps configure build test test-cpp test-python demo bench clean

# Each step hands -j to its build itself; run by make side by side, two goals would build in one
# tree at once (make -j8 test demo), so make runs its steps one after another under any -j.
.NOTPARALLEL:

all: build

deps:
	./scripts/install-deps

# The packages come first (order only: installing one never forces a reconfigure), so that
# any -j configures after the package step rather than beside it.
$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython_EXECUTABLE=$(PYTHON)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cd tests/python && PYTHONPATH=$(MODULE_DIR) TOLVANE_FAKE_GUROBI_DIR=$(abspath $(BUILD_DIR))/fixtures $(PYTHON) -m pytest -q -p no:cacheprovider .

demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target tolvane
	PYTHONPATH=$(MODULE_DIR) $(PYTHON) examples/demo.py

bench: build
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	./scripts/run-benchmarks $(BUILD_DIR) $(PYTHON) $(MODULE_DIR)

clean:
	rm -rf $(BUILD_DIR)

# ---- contributor tools, not run by CI: each builds into a folder of its own ----------------
# make sanitize: ASan + UBSan over ctest and pytest; make tsan: ThreadSanitizer over the C++
# tests labelled "pool"; make fuzz [FUZZ_TIME=s]: every libFuzzer target for s seconds.
SANITIZE_DIR ?= build-sanitize
TSAN_DIR     ?= build-tsan
FUZZ_DIR     ?= build-fuzz
FUZZ_TIME    ?= 60
TOOL_CMAKE    = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=$(PYTHON) -DTOLVANE_MIMALLOC=OFF
# The interpreter is not instrumented: the sanitizer runtime must be loaded first.
ASAN_PRELOAD  = $(shell g++ -print-file-name=libasan.so) $(shell g++ -print-file-name=libstdc++.so)

.PHONY: sanitize tsan fuzz

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) $(TOOL_CMAKE) -DTOLVANE_SANITIZE=address,undefined
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-suppressions.txt \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)
	cd tests/python && LD_PRELOAD="$(ASAN_PRELOAD)" ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  PYTHONPATH=$(abspath $(SANITIZE_DIR))/python TOLVANE_FAKE_GUROBI_DIR=$(abspath $(SANITIZE_DIR))/fixtures \
	  $(PYTHON) -m pytest -q -p no:cacheprovider .

tsan: deps
	cmake -S . -B $(TSAN_DIR) $(TOOL_CMAKE) -DTOLVANE_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target cpp_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan-suppressions.txt" \
	  ctest --test-dir $(TSAN_DIR) -L pool --output-on-failure -j $(JOBS)

fuzz: deps
	./scripts/install-deps $(CURDIR)/scripts/debian-packages-tools.txt
	cmake -S . -B $(FUZZ_DIR) $(TOOL_CMAKE) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DTOLVANE_SANITIZE=fuzzer-no-link,address,undefined -DTOLVANE_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets
	./scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_TIME)
