# The two set-up commands. Both install missing build dependencies first.
#   make run   build the installer (not the tests) and start the wizard in the
#              foreground (ARGS="--port 9000 ...")
#   make test  build everything and run every test through ctest
# The release build:
#   make dist  write dist/brenlo-installer, the executable to copy to a server
BUILD_DIR ?= build
# In the foreground: the wizard stays attached to this terminal (no systemd unit).
ARGS ?= --no-detach

.PHONY: run test dist

run:
	@scripts/build.sh "$(BUILD_DIR)" brenlo-installer
	$(BUILD_DIR)/brenlo-installer $(ARGS)

test:
	@scripts/build.sh "$(BUILD_DIR)"
	cd "$(BUILD_DIR)" && ctest --output-on-failure --timeout 900 -j2

dist:
	@scripts/build.sh "$(BUILD_DIR)" dist
