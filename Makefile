# make run:  install what is missing, build, start the recorder
# make test: install what is missing, build, run every test
# make windows:      the same for Windows, cross-built: vosgrave.exe and vosgrave-cli.exe
# make test-windows: build for Windows, then run every Windows test under wine
BUILD ?= build
BUILD_WINDOWS ?= build-windows
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build run test windows-deps windows test-windows clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

run: build
	bash scripts/run.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

windows-deps:
	bash scripts/install-deps.sh windows

windows: windows-deps
	bash scripts/build-windows.sh $(BUILD_WINDOWS) $(CMAKE_FLAGS)

test-windows: windows-deps
	bash scripts/test-windows.sh $(BUILD_WINDOWS) $(CMAKE_FLAGS)

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS)
