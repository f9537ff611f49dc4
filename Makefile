# Thin wrapper over the CMake presets; see README.md.
.PHONY: play test build windows windows-test clean

build:
	cmake --preset default
	cmake --build --preset default

play: build
	./build/wraptail

test: build
	ctest --preset default

# The Windows console program, cross-built with mingw-w64 (build-windows/).
windows:
	cmake --preset windows
	cmake --build --preset windows

# Its tests under Wine, and a game played in a Wine console window.
windows-test: windows
	ctest --preset windows

clean:
	rm -rf build build-*
