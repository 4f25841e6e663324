# make run:  install what building and running need, build, start the recorder
# make test: install that and what the tests need, build with the tests, run every test
# make windows:      the same for Windows, cross-built: vosgrave.exe and vosgrave-cli.exe
# make windows-package: make windows, then BUILD_WINDOWS/package/: Vosgrave-VERSION-portable.zip and
#                    the installer Vosgrave-VERSION-setup.exe
# make test-windows: build for Windows, then run every Windows test under wine
# make fuzz:         build the fuzz targets with clang and run each for FUZZ_SECONDS
# make install:      build, then install under PREFIX (default /usr/local), below DESTDIR if given
# make deb:          build, then the Debian package: BUILD/package/vosgrave_VERSION_ARCH.deb
# make test-deb:     the package installed with apt into a fresh Debian 12 chroot, and run there
# make test-setup:   make run and make deb on a fresh Debian 12 chroot: what each installs, that each works
BUILD ?= build
BUILD_WINDOWS ?= build-windows
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps test-deps build build-tests run test install deb-deps deb test-deb-deps test-deb test-setup windows-deps \
	windows windows-package test-windows-deps test-windows fuzz-deps fuzz clean

deps:
	bash scripts/install-deps.sh

test-deps:
	bash scripts/install-deps.sh test

# The tests are built when Google Test is there (after a make test), not otherwise.
build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

build-tests: test-deps
	cmake -S . -B $(BUILD) -DVOSGRAVE_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

test: build-tests
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb-deps:
	bash scripts/install-deps.sh deb

deb: deb-deps build
	cpack --config $(BUILD)/CPackConfig.cmake

test-deb-deps:
	bash scripts/install-deps.sh test-deb

test-deb: deb test-deb-deps
	bash scripts/test-deb.sh $(BUILD)

test-setup: test-deb-deps
	mkdir -p $(BUILD)
	bash scripts/test-setup.sh $(BUILD)

windows-deps:
	bash scripts/install-deps.sh windows

test-windows-deps:
	bash scripts/install-deps.sh windows test

windows: windows-deps
	bash scripts/build-windows.sh $(BUILD_WINDOWS) $(CMAKE_FLAGS)

windows-package: windows
	bash scripts/package-windows.sh $(BUILD_WINDOWS)

test-windows: test-windows-deps
	bash scripts/test-windows.sh $(BUILD_WINDOWS) $(CMAKE_FLAGS)

# Everything instrumented for libFuzzer and built with both sanitizers.
fuzz-deps:
	bash scripts/install-deps.sh fuzz

fuzz: fuzz-deps
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DVOSGRAVE_FUZZ=ON -DVOSGRAVE_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD_FUZZ) -j$(JOBS) --target fuzz-input fuzz-split
	bash fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS) $(BUILD_FUZZ)
