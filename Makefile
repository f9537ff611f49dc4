# Thin wrapper over the CMake presets; see README.md. play, test, bench and
# install first install what they need and this machine lacks
# (tools/setup.sh).
.PHONY: play test bench bench-web bench-arcade build install uninstall windows windows-test web web-test lint \
	package-test release release-check workflow-check stop-check clean

# On macOS the shell tests run with GNU's tools from Homebrew, by their own
# names (tools/setup.sh installs them).
ifeq ($(shell uname -s),Darwin)
BREW_PREFIX := $(shell brew --prefix 2> /dev/null)
export PATH := $(BREW_PREFIX)/opt/coreutils/libexec/gnubin:$(BREW_PREFIX)/opt/gnu-sed/libexec/gnubin:$(BREW_PREFIX)/opt/grep/libexec/gnubin:$(PATH)
endif

build:
	cmake --preset default
	cmake --build --preset default

# The game alone, not the test suite, then a game in this terminal.
play:
	bash tools/setup.sh play
	cmake --preset default
	cmake --build --preset default --target wraptail
	./build/wraptail

# The program, built as a release is (hardened, no tests), in
# $(DESTDIR)$(PREFIX)/bin with its manual page in share/man/man6; uninstall
# removes those two files and nothing else.
PREFIX = /usr/local
install:
	bash tools/setup.sh play
	cmake --preset install
	cmake --build --preset install
	DESTDIR="$(DESTDIR)" cmake --install build-install --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/wraptail" "$(DESTDIR)$(PREFIX)/share/man/man6/wraptail.6"

test:
	bash tools/setup.sh test
	$(MAKE) --no-print-directory build
	ctest --preset default

# Frame cadence, key latency, bytes and CPU time of the built game; then the
# game in slow terminals, over ssh through slow links of the benchmark's own.
bench:
	bash tools/setup.sh bench
	$(MAKE) --no-print-directory build
	./build/bench/frame_bench 3
	bash bench/slow_links.sh build/wraptail build/tests/slow_terminal build/tests/slow_relay 3

# The Windows console program, cross-built with mingw-w64 (build-windows/).
windows:
	cmake --preset windows
	cmake --build --preset windows

# Its tests under Wine, and a game played in a Wine console window. The zip
# checked is build-windows/'s, or the one WRAPTAIL_ZIP names.
windows-test: windows
	ctest --preset windows

# The web page, built with Emscripten, in build-web/page/ (see doc/web.md).
web:
	bash tools/setup.sh web
	cd web && npm ci --no-audit --no-fund
	cmake --preset web
	cmake --build --preset web
	@echo "make web: the page is build-web/page/index.html; open it in a browser"

# Its tests in Chromium, Firefox and WebKit (Safari's engine).
web-test: web
	ctest --preset web

# Its pace in each of the three: the frame against the engine's floor, the
# first frame, key to screen (bench/web_bench.mjs), three runs each.
bench-web: web
	bash tests/tied.sh xvfb-run -a node bench/web_bench.mjs build-web 3

# The arcade (doc/arcade.md) on 2 cores with 20, 50 and 100 players a core
# at once on this machine's loopback, and one player beside 50 through a
# slow link (bench/arcade_bench.sh), three runs each. Needs root.
bench-arcade:
	bash tools/setup.sh bench
	$(MAKE) --no-print-directory build
	bash bench/arcade_bench.sh build/wraptail build/tests/slow_terminal build/tests/slow_relay 3

# Each test that starts servers, emulators or browsers killed with SIGKILL
# mid-run: nothing it started may be left 5 s later (tests/stop_check.sh).
# Needs the builds of make test, make web and make windows; CI runs it.
stop-check:
	bash tests/stop_check.sh

# Static analysis and the format check; silent when all is well.
SOURCES := $(wildcard game/*.cpp game/*.h console/*.cpp console/*.h arcade/*.cpp arcade/*.h tests/*/*.cpp tests/*/*.h bench/*.cpp)
TIDY_SOURCES := game/game.cpp console/draw.cpp console/input.cpp console/main.cpp console/platform_posix.cpp \
  console/terminal.cpp console/frame_pace.cpp console/frame_stream.cpp \
  arcade/gate.cpp arcade/session.cpp arcade/settings.cpp arcade/places.cpp arcade/user.cpp arcade/log.cpp \
  arcade/play.cpp arcade/broadcast.cpp arcade/watch.cpp arcade/scores.cpp
lint: build
	clang-tidy --quiet -p build $(TIDY_SOURCES)
	cppcheck --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
	  --inline-suppr --quiet -I game -I console game console arcade
	clang-format --dry-run --Werror $(SOURCES)

# The hosted workflows (.github/workflows/: the CI, the web page on GitHub
# Pages, a tag's release), each checked against the schema of GitHub's
# workflows.
workflow-check:
	bash tools/setup.sh workflow
	cd .github && npm ci --no-audit --no-fund
	cd .github && for workflow in workflows/*.yml; do npx --no-install action-validator "$$workflow" || exit 1; done

# Installs it (needs root), reads the manual page, removes it again; checks
# the release's package and source archive the same way.
package-test: build web release
	bash tools/setup.sh package-test
	bash tests/release/package_test.sh build dist build-web

# A release of the commit checked out, in dist/: the Debian package, the
# Windows zip, the source archive and SHA256SUMS over them.
release:
	bash tools/setup.sh release
	bash tools/release.sh

# Two releases of this commit from two clones in other folders, one after the
# other: they must be the same to the byte.
release-check:
	bash tools/setup.sh release
	bash tests/release/reproducible_test.sh

clean:
	rm -rf build build-* dist
