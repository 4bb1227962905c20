BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build python run scope test bench install uninstall package check-package clean check-asan check-tsan fuzz demo test-windows windows

all: build

# The Debian packages that each target needs, as groups of scripts/deps
# (docs/building.md has the table). A target's groups are in force for the targets
# it depends on, so `make test` configures with the test packages there.
DEPS_GROUPS = run
test check-asan check-tsan: DEPS_GROUPS = run test
fuzz: DEPS_GROUPS = run fuzz
bench: DEPS_GROUPS = run test
package: DEPS_GROUPS = run package
check-package: DEPS_GROUPS = run test package

deps:
	scripts/deps $(DEPS_GROUPS)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The Python module alone, into $(BUILD)/python (PYTHONPATH=$(BUILD)/python).
python: configure
	cmake --build $(BUILD) -j $(JOBS) --target quendrix_python

run: build
	$(BUILD)/app/quendrix_test

# The strip chart of a card's inputs, beside the panel (make run builds it too).
# Options go in SCOPE_ARGS, e.g. make scope SCOPE_ARGS="3 --record run.csv".
scope: build
	$(BUILD)/scope/quendrix_scope $(SCOPE_ARGS)

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j $(JOBS)

bench: build
	cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	$(BUILD)/bench/bench_report_throughput
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_slider_sweep
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_live_load
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/bench_scope_load
	env -u DISPLAY bench/startup $(BUILD)
	bench/python-read $(BUILD)
	bench/safe-state $(BUILD)
	bench/safe-state $(BUILD) 20 --usb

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
	cmake --build build-fuzz -j $(JOBS) --target fuzz_numeric_conversion fuzz_report_descriptor fuzz_input_report \
	  fuzz_recording
	for t in numeric_conversion report_descriptor input_report recording; do \
	  mkdir -p build-fuzz/corpus/$$t && \
	  build-fuzz/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -max_len=4096 -print_final_stats=1 \
	    build-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

# Installs what `make` built, and builds nothing: `make` as yourself, then
# `sudo make install`. The program is stripped. PREFIX overrides the prefix
# the build was configured with (/usr/local by default); DESTDIR is honoured.
# Both reach scripts/install through the environment (make exports what is
# given on its command line), never through the shell's text.
install:
	@test -x $(BUILD)/app/quendrix_test || { \
	  echo "make install: nothing built in $(BUILD)/: run make first (as yourself, not as root), then sudo make install" >&2; \
	  exit 1; }
	scripts/install $(BUILD)

# Removes what make install copied, and nothing else (with the same PREFIX
# and DESTDIR as the install).
uninstall:
	scripts/uninstall $(BUILD)

# The Debian package $(BUILD)/quendrix-test_<version>_amd64.deb, checked with
# lintian.
package: build
	scripts/package $(BUILD)

# The package installed, used and removed in the qemu guest of tests/kernel,
# with udevd and without (minutes under TCG, so not part of make test).
check-package: package
	scripts/check-package $(BUILD)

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
# with build-windows-qt/scope/quendrix_scope.exe and quendrixctl.exe beside it,
# on a static Qt built once from Debian's qt6-base source into ~/.cache/quendrix
# (about 40 minutes the first time), the tests of the panel's and the scope's
# windows run under wine, and the download
# build-windows-qt/quendrix-test-<version>-windows-x64.zip. Not part of test:
# for shipping the programs to Windows.
windows:
	scripts/windows-panel
