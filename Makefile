BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench install clean check-asan check-tsan fuzz demo test-windows windows

all: build

deps:
	scripts/deps

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quendrix_test

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/bench_report_throughput
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_slider_sweep
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_live_load
	env -u DISPLAY bench/startup $(BUILD)

# The whole suite (less the qemu scenarios) built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
check-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
	cmake --build build-asan -j $(JOBS)
	cd build-asan && QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=1 \
	  ctest --output-on-failure -j $(JOBS) -LE kernel

# ThreadSanitizer on the layers where threads meet: the HID layer, the tick
# timer and the card link (everything below the window).
check-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUENDRIX_WITH_QT=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g"
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) -LE kernel

# Each fuzz target for a fixed number of runs, from the seed corpus in fuzz/corpus
# (new inputs go to build-fuzz/corpus, not into the repository).
FUZZ_RUNS ?= 200000
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DQUENDRIX_WITH_QT=OFF -DBUILD_TESTING=OFF -DQUENDRIX_FUZZ=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
	cmake --build build-fuzz -j $(JOBS) --target fuzz_numeric_conversion fuzz_report_descriptor fuzz_input_report
	for t in numeric_conversion report_descriptor input_report; do \
	  mkdir -p build-fuzz/corpus/$$t && \
	  build-fuzz/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -max_len=4096 -print_final_stats=1 \
	    build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)

# Everything below the window cross-built for Windows (mingw-w64), its tests
# run under wine.
test-windows:
	scripts/windows-test

# The panel with two virtual cards and a window to plug and unplug more.
demo: build
	$(BUILD)/demo/quendrix_test_demo

# The whole panel as one self-contained build-windows-qt/app/quendrix_test.exe,
# on a static Qt built once from Debian's qt6-base source into ~/.cache/quendrix
# (about 40 minutes the first time), the window's tests run under wine. Not
# part of test: for shipping the program to Windows.
windows:
	scripts/windows-panel
