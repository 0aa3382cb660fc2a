# The commands that matter: `make run` (the updater against the built-in
# simulated device) and `make test` (every test: plain, sanitized, Windows
# under Wine, and short fuzzing runs).
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps native asan windows windows-all fuzz run package \
        test test-native test-asan test-windows test-fuzz clean

all: native

deps:
	@scripts/install-deps

native: deps
	cmake -S . -B build $(CMAKE_FLAGS) > /dev/null
	cmake --build build -j $(JOBS)

asan: deps
	cmake -S . -B build-asan -DZEPRAN_SANITIZE=ON $(CMAKE_FLAGS) > /dev/null
	cmake --build build-asan -j $(JOBS)

# The Windows program, cross-built; the catalogue's build tool comes from the
# native build, as it must run here. dist/ holds zepran.exe and nothing else.
build-windows/CMakeCache.txt: native
	cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DZEPRAN_EMBED_TOOL=$(CURDIR)/build/catalogue/zepran-embed-catalogue $(CMAKE_FLAGS) > /dev/null

windows: build-windows/CMakeCache.txt
	cmake --build build-windows -j $(JOBS) --target zepran
	rm -rf dist && mkdir -p dist
	cp build-windows/app/zepran.exe dist/zepran.exe

# Everything of the Windows build: the program, the stand-in driver, the UI
# driver and the cross-built unit tests.
windows-all: windows
	cmake --build build-windows -j $(JOBS)

# The fuzz targets (clang, libFuzzer, ASan and UBSan) in a folder of their own.
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DZEPRAN_FUZZ=ON -DZEPRAN_TESTS=ON $(CMAKE_FLAGS) > /dev/null
	cmake --build build-fuzz -j $(JOBS) --target zepran_fuzz

run: native
	build/cli/zepran --simulate

# The Debian package, in build/package/.
package: native
	cmake --build build --target package

test-native: native
	ctest --test-dir build --output-on-failure -j $(JOBS)

test-asan: asan
	ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# Each Windows test is its own Wine process; now and then Wine fails to start
# one (it ends at once, before the test runs). A test gets one more run, so
# such a start-up failure does not count; a real failure fails both runs.
test-windows: windows-all
	ctest --test-dir build-windows --output-on-failure -j 4 --repeat until-pass:2

test-fuzz: fuzz
	ctest --test-dir build-fuzz --output-on-failure --no-tests=error -j $(JOBS)

test: test-native test-asan test-windows test-fuzz

clean:
	rm -rf build build-asan build-windows build-fuzz dist
