# The two set-up commands of the README: `make run` and `make test`. scripts/ does the work.
BUILD_DIR ?= build/native
PROFILE   ?= local

.PHONY: run test deps web native clean

deps:
	bash scripts/install-deps.sh

# Each step does its work only when its inputs changed (see the scripts), so a second `make run`
# goes straight to the window.
web: deps
	PROFILE=$(PROFILE) bash scripts/build-web.sh

native: web
	BUILD_DIR=$(BUILD_DIR) PROFILE=$(PROFILE) bash scripts/build-native.sh

run: native
	BUILD_DIR=$(BUILD_DIR) bash scripts/run.sh

test: native
	BUILD_DIR=$(BUILD_DIR) bash scripts/test.sh

clean:
	rm -rf build web/dist
