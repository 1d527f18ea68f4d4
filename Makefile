# The two set-up commands of the README: `make run` and `make test`. scripts/ does the work.
BUILD_DIR ?= build/native
PROFILE   ?= local

.PHONY: run test deps web native clean

deps:
	bash scripts/install-deps.sh

web: deps
	cd web && QVN_PROFILE=$(PROFILE) npm run build

native: web
	cmake -S native -B $(BUILD_DIR) -G Ninja -DQVN_PROFILE=$(PROFILE) -DQVN_WEB_DIST=$(CURDIR)/web/dist
	cmake --build $(BUILD_DIR)

run: native
	BUILD_DIR=$(BUILD_DIR) bash scripts/run.sh

test: native
	BUILD_DIR=$(BUILD_DIR) bash scripts/test.sh

clean:
	rm -rf build web/dist
