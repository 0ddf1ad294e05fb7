# The two set-up commands. Both install missing build dependencies first.
#   make run   build and start the wizard in the foreground (ARGS="--port 9000 ...")
#   make test  build and run every test through ctest
BUILD_DIR ?= build
# In the foreground: the wizard stays attached to this terminal (no systemd unit).
ARGS ?= --no-detach

.PHONY: run test

run:
	@scripts/build.sh "$(BUILD_DIR)"
	$(BUILD_DIR)/brenlo-installer $(ARGS)

test:
	@scripts/build.sh "$(BUILD_DIR)"
	cd "$(BUILD_DIR)" && ctest --output-on-failure --timeout 900 -j2
