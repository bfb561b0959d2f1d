# Front door: make test | make demo | make bench
PYTHON    ?= /usr/bin/python3
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS      ?= $(shell nproc 2>/dev/null || echo 4)

# The built extension module lands here; tests, the demo and benchmarks import it from there.
MODULE_DIR := $(abspath $(BUILD_DIR))/python

.PHONY: all deps configure build test test-cpp test-python demo bench clean

all: build

deps:
	./scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DPython_EXECUTABLE=$(PYTHON)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	cd tests/python && PYTHONPATH=$(MODULE_DIR) TOLVANE_FAKE_GUROBI_DIR=$(abspath $(BUILD_DIR))/fixtures $(PYTHON) -m pytest -q -p no:cacheprovider .

demo: build
	PYTHONPATH=$(MODULE_DIR) $(PYTHON) examples/demo.py

bench: build
	./scripts/run-benchmarks $(BUILD_DIR) $(PYTHON) $(MODULE_DIR)

clean:
	rm -rf $(BUILD_DIR)
