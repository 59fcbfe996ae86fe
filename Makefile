# The two set-up commands: `make demo` and `make test`. Both install what is missing.
BUILD ?= build
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD := build-sanitize
CMAKE_FLAGS += -DTARVIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
endif
# qt6-base-dev for the demo windows, a font so they show text on any platform;
# man-db and python3 for the tool's tests.
PACKAGES := cmake gcc g++ make pkg-config libmodbus-dev libgtest-dev mbpoll qt6-base-dev fonts-dejavu-core man-db python3 nlohmann-json3-dev
JOBS := $(shell nproc 2>/dev/null || echo 2)
# `make demo MODEL=7362` picks the module; only that program, the libraries and the simulator are built.
MODEL ?= 7373
DEMO_MODELS := 7373 7362 7341 7319 7386
DEMO_MODEL := $(filter $(DEMO_MODELS),$(MODEL))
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
	cmake --build $(BUILD) -j$(JOBS) --target tarvix-sim Vek$(DEMO_MODEL)
	demos/run-demo.sh $(BUILD) $(DEMO_MODEL)

clean:
	rm -rf build build-sanitize
