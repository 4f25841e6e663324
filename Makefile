# make run:  install what is missing, build, start the recorder
# make test: install what is missing, build, run every test
# make windows:      the same for Windows, cross-built: vosgrave.exe and vosgrave-cli.exe
# make test-windows: build for Windows, then run every Windows test under wine
# make fuzz:         build the fuzz targets with clang and run each for FUZZ_SECONDS
# make install:      build, then install under PREFIX (default /usr/local), below DESTDIR if given
# make deb:          build, then the Debian package: BUILD/package/vosgrave_VERSION_ARCH.deb
# make test-deb:     the package installed with apt into a fresh Debian 12 chroot, and run there
BUILD ?= build
BUILD_WINDOWS ?= build-windows
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps build run test install deb-deps deb test-deb windows-deps windows test-windows fuzz-deps fuzz clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

deb-deps:
	bash scripts/install-deps.sh deb

deb: deb-deps build
	cpack --config $(BUILD)/CPackConfig.cmake

test-deb: deb
	bash scripts/test-deb.sh $(BUILD)

windows-deps:
	bash scripts/install-deps.sh windows

windows: windows-deps
	bash scripts/build-windows.sh $(BUILD_WINDOWS) $(CMAKE_FLAGS)

test-windows: windows-deps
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
