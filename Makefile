# VEXO station host software.
#   make demo   build everything and run a station session on the demo station
#   make test   build and run the whole suite twice: plain, and under
#               AddressSanitizer with UndefinedBehaviorSanitizer
#   make bench  build and run the benchmarks
# `make test` also builds the optimised Release configuration without tests,
# installs it into a scratch prefix and runs the installed programs, and
# checks the code style and the static checks (`make lint`).
# Each target first installs the Debian packages that are missing.

BUILD      ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
JOBS       ?= $(shell nproc)
PACKAGES   := cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev \
              clang-format clang-tidy
SUDO       := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: all deps build build-asan build-release test test-plain test-asan test-release lint demo bench clean

all: build

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXO_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXO_SANITIZE=ON -DVEXO_BENCH=OFF -DVEXO_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test-plain: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Leak detection stays on for the unit tests; the program-test harness turns
# it off in the programs it starts, whose runs end with records held by design.
test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# A user's optimised build without the tests, installed into a scratch
# prefix and run from there.
build-release: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXO_TESTS=OFF -DVEXO_WERROR=ON
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

test-release: build-release
	scripts/install_check.sh $(RELEASE_BUILD)

# The code style (.clang-format) and the static checks (.clang-tidy).
lint: build
	scripts/lint.sh $(BUILD)

test: test-plain test-asan test-release lint

demo: build
	scripts/demo.sh $(BUILD)/bin

bench: build
	scripts/bench.sh $(BUILD)/bin

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD) demo-run
