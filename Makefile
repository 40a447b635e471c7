# Entry points of the launcher's build. Everything a fresh Debian machine needs is set up by the
# targets themselves (system packages, the cross-built dependencies, the Wine prefix).
#
#   make build [ARCH=x86_64]            configure and build into $(BUILD)
#   make stage DEST=dir [ARCH=x86_64]   build what a deployment ships, stage it into dir and
#                                       check its files statically
#   make test [ARCH=...]                build both trees, run every test under Wine, replay the
#                                       fuzz targets' committed inputs
#   make demo                           the main job: see scripts/demo.sh
#   make screenshot DEST=dir OUT=file.png [SCREEN=1280x1024]
#
# Two builds of the same sources: i686, the 32-bit deliverables (build/), and x86_64, a runnable
# build for machines whose kernel cannot run 32-bit programs (build-x86_64/). build and stage
# make i686 unless ARCH says otherwise; test compiles both, runs the build this machine can run
# (see scripts/probe-arch.sh) unless ARCH says which, and checks the i686 stage either way.

ARCH ?=
# An ARCH from the environment that names no build of ours (a kernel build's "x86", say) is not
# meant for us.
ifeq ($(origin ARCH),environment)
  ifeq ($(filter i686 x86_64,$(ARCH)),)
    override ARCH :=
  endif
endif
ifneq ($(filter-out i686 x86_64,$(ARCH)),)
  $(error ARCH must be i686 or x86_64, not "$(ARCH)")
endif
BUILD_ARCH := $(or $(ARCH),i686)
BUILD ?= $(if $(filter i686,$(BUILD_ARCH)),build,build-$(BUILD_ARCH))
SCREEN ?= 1280x1024
CMAKE_ARGS ?=

.PHONY: setup configure build stage test demo screenshot clean

setup:
	scripts/install-system-packages.sh

configure: setup
	prefix=$$(scripts/build-deps.sh $(BUILD_ARCH)) && \
	sodium=$$(scripts/build-sodium.sh $(BUILD_ARCH)) && \
	cmake -S . -B $(BUILD) -G Ninja \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-$(BUILD_ARCH).cmake \
	  -DLAUNCHER_DEPS_PREFIX="$$prefix" -DLAUNCHER_SODIUM_PREFIX="$$sodium" $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD)

stage: configure
	@test -n "$(DEST)" || { echo "usage: make stage DEST=dir [ARCH=i686|x86_64]" >&2; exit 2; }
	cmake --build $(BUILD) --target deliverables
	cmake --install $(BUILD) --component launcher --prefix "$(abspath $(DEST))"
	scripts/check-deliverables.sh "$(DEST)" $(BUILD_ARCH)

# The probe's line says which build runs and why. Both trees are compiled whole, tests included,
# on every machine, so neither twin rots where it cannot run: a compile error of either fails the
# test command everywhere. The i686 deliverables are staged and checked statically; then the tests
# of the build this machine runs, and the fuzz targets' committed inputs replayed natively.
test: setup
	@if [ -n "$(ARCH)" ]; then echo "test: $(ARCH) build (ARCH=$(ARCH) was given)"; \
	  else echo "test: $$(scripts/probe-arch.sh --why)"; fi
	$(MAKE) --no-print-directory stage ARCH=i686 BUILD=build DEST=build/deliverables
	$(MAKE) --no-print-directory build ARCH=i686 BUILD=build
	$(MAKE) --no-print-directory build ARCH=x86_64 BUILD=build-x86_64
	arch=$(or $(ARCH),$$(scripts/probe-arch.sh)); \
	build=$$( [ "$$arch" = i686 ] && echo build || echo build-$$arch ); \
	LAUNCHER_WINE_ARCH=$$arch LAUNCHER_RETRY_SILENT_START=1 ctest --test-dir $$build --output-on-failure -j2
	scripts/fuzz.sh --replay

demo:
	scripts/demo.sh

screenshot:
	@test -n "$(DEST)" -a -n "$(OUT)" || { echo "usage: make screenshot DEST=dir OUT=file.png [SCREEN=WxH]" >&2; exit 2; }
	scripts/screenshot.sh "$(DEST)" "$(OUT)" $(SCREEN)

clean:
	rm -rf build build-x86_64
