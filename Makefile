# Thin wrapper over the CMake presets; see README.md.
.PHONY: play test build clean

build:
	cmake --preset default
	cmake --build --preset default

play: build
	./build/wraptail

test: build
	ctest --preset default

clean:
	rm -rf build build-*
