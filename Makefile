# The set-up commands: `make demo`, `make test`, `make tools` and `make package`. Each installs what it lacks.
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DTARVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
endif
# What the parts need from Debian, one group each. The libraries: the compiler, CMake and the JSON
# library of the catalog and the tool. The tools: libmodbus for the simulator; the broker, its client
# library and clients, TOML, cpp-httplib (its status page) and SQLite (its store),
# protobuf-c (library and code generator, its Sparkplug B face) for tarvix-gateway; python3 for the
# Python package. The demo windows: Qt 6 and a font so they show text on any platform. The tests: GoogleTest, mbpoll; man-db for the
# tool's; pytest, setuptools and pip for the Python package's, pymodbus (whose client needs
# serial-asyncio) for its benchmark; paho-mqtt and jinja2 (to render the Home Assistant templates) for the gateway's, chromium, its driver and
# selenium for the status page's browser tests. The fuzz target: clang and libFuzzer.
LIBRARY_PACKAGES := cmake gcc g++ make pkg-config nlohmann-json3-dev
TOOLS_PACKAGES := $(LIBRARY_PACKAGES) libmodbus-dev mosquitto mosquitto-clients libmosquitto-dev libtomlplusplus-dev \
                  libcpp-httplib-dev libsqlite3-dev libprotobuf-c-dev protobuf-c-compiler python3
DEMO_PACKAGES := qt6-base-dev fonts-dejavu-core
TEST_PACKAGES := libgtest-dev mbpoll man-db python3-pytest python3-setuptools python3-pip python3-pymodbus \
                 python3-serial-asyncio python3-paho-mqtt python3-jinja2 chromium chromium-driver python3-selenium
FUZZ_PACKAGES := clang libclang-rt-dev
# The Debian packages (`make package`): dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file for CPack;
# lintian, systemd (systemd-analyze) and man-db for packaging/check-packages.sh, which installs them.
PACKAGE_PACKAGES := dpkg-dev file lintian systemd man-db
# Everything `make build`, `make test` and `make demo` configure.
PACKAGES := $(TOOLS_PACKAGES) $(DEMO_PACKAGES) $(TEST_PACKAGES)
JOBS := $(shell nproc 2>/dev/null || echo 2)
# ccache, where the machine has it, makes a rebuild of unchanged sources cheap in any clone
# (paths are taken relative to the checkout, so two clones share one cache).
ifneq ($(shell command -v ccache 2>/dev/null),)
CMAKE_FLAGS += -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
endif
# `make demo MODEL=<code>` picks the module (the first model of cmake/models.cmake by default);
# only that program, the libraries and the simulator are built.
DEMO_ROWS := $(shell cmake/model-rows.sh | awk '$$1 != "-" && $$5 != "-" { print $$1 ":" $$5 }')
DEMO_MODELS := $(foreach row,$(DEMO_ROWS),$(firstword $(subst :, ,$(row))))
MODEL ?= $(firstword $(DEMO_MODELS))
DEMO_MODEL := $(filter $(DEMO_MODELS),$(MODEL))
DEMO_PROGRAM := $(lastword $(subst :, ,$(filter $(DEMO_MODEL):%,$(DEMO_ROWS))))
ifneq ($(filter demo,$(MAKECMDGOALS)),)
ifneq ($(words $(DEMO_MODEL)),1)
$(error MODEL must be one of $(DEMO_MODELS))
endif
endif

# `make tools`: the libraries, the simulator, the tool, the gateway and the Python package in a build
# directory of their own; no Qt (not even looked for), no demo, no test, no benchmark.
TOOLS_BUILD := $(if $(filter 1,$(SANITIZE)),build-tools-sanitize,build-tools)
# With the demos off nothing asks for Qt, so no switch is needed to keep it from being found.
TOOLS_FLAGS := -DTARVIX_BUILD_DEMOS=OFF -DTARVIX_BUILD_TESTS=OFF -DTARVIX_BUILD_BENCH=OFF
# `make package`: the Debian packages of what `make tools` builds, by CPack in the same build directory,
# compiled with Debian's hardening flags and with the libraries in Debian's multiarch directory.
ifneq ($(filter package,$(MAKECMDGOALS)),)
ifeq ($(SANITIZE),1)
$(error packages are built without sanitizers: make package, without SANITIZE=1)
endif
endif
# `make fuzz`: only the fuzz target, built with clang, and its bounded run.
FUZZ_BUILD := build-fuzz
FUZZ_FLAGS := -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARVIX_BUILD_FUZZ=ON \
              $(foreach part,SIM TOOL GATEWAY PYTHON DEMOS BENCH TESTS,-DTARVIX_BUILD_$(part)=OFF)

.PHONY: deps deps-tools deps-package deps-fuzz configure build test demo tools package fuzz clean

# $(call install-missing,packages): apt-get installs those of the packages the machine lacks.
install-missing = missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "installing:$$missing"; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

deps:
	@$(call install-missing,$(PACKAGES))

deps-tools:
	@$(call install-missing,$(TOOLS_PACKAGES))

deps-package:
	@$(call install-missing,$(TOOLS_PACKAGES) $(PACKAGE_PACKAGES))

deps-fuzz:
	@$(call install-missing,$(LIBRARY_PACKAGES) $(FUZZ_PACKAGES))

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target tarvix-sim $(DEMO_PROGRAM)
	demos/run-demo.sh $(BUILD) $(DEMO_MODEL)

tools: deps-tools
	cmake -S . -B $(TOOLS_BUILD) $(CMAKE_FLAGS) $(TOOLS_FLAGS)
	cmake --build $(TOOLS_BUILD) -j$(JOBS)

package: deps-package
	DEB_BUILD_MAINT_OPTIONS=hardening=+all; export DEB_BUILD_MAINT_OPTIONS; \
	cmake -S . -B $(TOOLS_BUILD) $(CMAKE_FLAGS) $(TOOLS_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_LIBDIR=lib/$$(dpkg-architecture -qDEB_HOST_MULTIARCH) \
	  -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CFLAGS)" \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(TOOLS_BUILD) -j$(JOBS)
	rm -f $(TOOLS_BUILD)/*.deb $(TOOLS_BUILD)/*.ddeb
	cd $(TOOLS_BUILD) && cpack -G DEB

fuzz: deps-fuzz
	cmake -S . -B $(FUZZ_BUILD) $(CMAKE_FLAGS) $(FUZZ_FLAGS)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target answer_fuzz
	cd $(FUZZ_BUILD) && ctest --output-on-failure -R '^answer_fuzz$$'

clean:
	rm -rf build build-sanitize build-tools build-tools-sanitize build-fuzz build-libraries
