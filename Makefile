# The two set-up commands: `make demo` and `make test`. Both install what is missing.
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DTARVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
endif
# qt6-base-dev for the demo windows, a font so they show text on any platform;
# man-db and python3 for the tool's tests; pytest, setuptools and pip for the Python package's tests,
# pymodbus (whose client needs serial-asyncio) for its benchmark; the broker, its client library and
# clients, TOML and JSON for tarvix-gateway, paho-mqtt for its tests; protobuf-c (library and
# code generator) for its Sparkplug B face.
PACKAGES := cmake gcc g++ make pkg-config libmodbus-dev libgtest-dev mbpoll qt6-base-dev fonts-dejavu-core man-db python3 \
            python3-pytest python3-setuptools python3-pip python3-pymodbus python3-serial-asyncio nlohmann-json3-dev \
            mosquitto mosquitto-clients libmosquitto-dev libtomlplusplus-dev python3-paho-mqtt \
            libprotobuf-c-dev protobuf-c-compiler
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

.PHONY: deps configure build test demo clean

deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  sudo=""; [ "$$(id -u)" = 0 ] || sudo=sudo; \
	  echo "installing:$$missing"; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

demo: configure
	cmake --build $(BUILD) -j$(JOBS) --target tarvix-sim $(DEMO_PROGRAM)
	demos/run-demo.sh $(BUILD) $(DEMO_MODEL)

clean:
	rm -rf build build-sanitize
