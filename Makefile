# Entry points of the launcher's build. Everything a fresh Debian machine needs is set up by the
# targets themselves (system packages, the cross-built dependencies, the Wine prefix).
#
#   make build              configure and build into $(BUILD)
#   make stage DEST=dir     build what is missing and stage a ready launcher directory into dir
#   make test               build and run every test under Wine
#   make demo               the main job: see scripts/demo.sh
#   make screenshot DEST=dir OUT=file.png [SCREEN=1280x1024]

BUILD ?= build
SCREEN ?= 1280x1024
CMAKE_ARGS ?=

.PHONY: setup configure build stage test demo screenshot clean

setup:
	scripts/install-system-packages.sh

configure: setup
	prefix=$$(scripts/build-deps.sh) && \
	cmake -S . -B $(BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-i686.cmake \
	  -DLAUNCHER_DEPS_PREFIX="$$prefix" $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD)

stage: build
	@test -n "$(DEST)" || { echo "usage: make stage DEST=dir" >&2; exit 2; }
	cmake --install $(BUILD) --component launcher --prefix "$(abspath $(DEST))"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

demo:
	scripts/demo.sh

screenshot:
	@test -n "$(DEST)" -a -n "$(OUT)" || { echo "usage: make screenshot DEST=dir OUT=file.png [SCREEN=WxH]" >&2; exit 2; }
	scripts/screenshot.sh "$(DEST)" "$(OUT)" $(SCREEN)

clean:
	rm -rf $(BUILD)
