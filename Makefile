# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR := build
JOBS ?= 2

.PHONY: all setup build run screenshots windist wintest winscreenshots test sanitize format format-check bench fuzz clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) -- --no-print-directory

# Builds only the program, quietly, then shows the demo.
run: setup
	@scripts/run-demo --build

# Presses through the demo on a virtual display and saves a picture of each stage in
# build/screenshots/ (DOCS=1: in docs/, replacing the README's pictures).
screenshots: setup
	@scripts/setup imagemagick
	@scripts/screenshots $(if $(DOCS),--docs)

# The Windows build: orvelle.exe with what it needs, in build-windows/dist/orvelle/ and a .zip.
windist: setup
	@scripts/setup g++-mingw-w64-x86-64-posix ninja-build zip
	@scripts/windist

# The Windows build run under Wine as a user runs it, then its unit tests under Wine.
wintest: windist
	@scripts/setup wine wine64 openssl
	@scripts/wintest

# Presses through the Windows build under Wine and saves its pictures as docs/windows-*.png.
winscreenshots: windist
	@scripts/setup wine wine64 imagemagick
	@scripts/wintest --shots docs

test: build
	@ctest --preset default -j $(JOBS)

sanitize: setup
	@cmake --preset sanitize >/dev/null
	@cmake --build --preset sanitize -j $(JOBS) -- --no-print-directory
	@ctest --preset sanitize -j $(JOBS)

format:
	@clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails when a tracked source is not formatted as .clang-format says (clang-format 14).
format-check:
	@scripts/setup clang-format
	@clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')
	@echo "format-check: every tracked source is formatted."

bench: build
	@bench/run

fuzz: setup
	@scripts/fuzz

clean:
	@rm -rf $(BUILD_DIR) build-sanitize build-windows
