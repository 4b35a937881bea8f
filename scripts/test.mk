# The test command's steps and what each needs: run by scripts/test, which gives it the Wine path
# (BITS) and the folder of the reproducibility check's copy (COPY), and prints the summary.
#
# Each build folder is one step, built once; each check is a step whose prerequisites are the builds
# and tools it uses. A step is a target build/test-steps/<id>.done, made by scripts/lib/step when its
# command passes; the steps that need a failed one are not run. With make -k every other step still
# runs, so that one run shows every failure.

SHELL := /bin/bash
.SUFFIXES:
.DELETE_ON_ERROR:

S := build/test-steps
BITS ?= 64
COPY ?= $(error COPY: the folder where the reproducibility check builds its copy of the tree)
FUZZ_SECONDS ?= 60
JOBS := $(shell nproc)

# $(call step,ID,NAME): the start of a step's recipe; its command follows. A step that the kit's
# run does not wait for runs at a lower priority (nice 10): the kit's chain (the installs, the
# portable build for its "Dati.lib" writer, its Windows build, the kit made, the kit run) takes the
# processor first, so that its long run under Wine starts early and its scenarios' timers are not
# starved; the other steps take what it leaves, which is most of it once the kit runs. The
# reproducibility check's one more build runs at the lowest priority (nice 19), on what all the
# others leave.
#
# The builds run one at a time (BUILDS, a lock in build/test-steps): each keeps both cores busy by
# itself, and side by side they only slowed each other down (the sanitizers' build took a third
# more processor time beside five others than alone). The kit's chain takes the lock first when
# several wait (--first). The reproducibility check's build is not among them: at nice 19 it runs
# in the time the others leave, the kit's waits and the tests'.
step = @scripts/lib/step $(if $(filter $(1),$(BUILDS)),--one-at-a-time $(S)/builds.lock $(if $(filter $(1),$(CHAIN)),--first)) \
  $(1) "$(2)" \
  $(if $(filter $(1),$(CHAIN)),,$(if $(filter $(1),copy),nice -n 19,nice -n 10))
BUILDS := portable asan fuzz-build windows windows-x64

# The kit run under Wine is the one this machine's Wine runs: the 32-bit product's where the machine
# runs 32-bit programs, the 64-bit build's otherwise. Its unit and backend test programs are run by
# the kit, not again by the Windows tests of its build. On the 64-bit path the 32-bit build is
# checked without being run (a NOT RUN line says so), and its kit is made for the reproducibility
# check alone.
ifeq ($(BITS),32)
  KIT_PRESET := windows
  WINDOWS_TESTS := build/windows -E '^(core_tests|backend_tests)$$'
  WINDOWS_X64_TESTS := build/windows-x64
else
  KIT_PRESET := windows-x64
  WINDOWS_TESTS := --no-wine build/windows
  WINDOWS_X64_TESTS := build/windows-x64 -E '^(core_tests|backend_tests)$$'
endif
KIT_TARGETS := kit_programs kit_check_programs
CHAIN := deps packages portable $(KIT_PRESET) kit-$(BITS) kit fuzz
WINDOWS_TARGETS := AggiornaArchivio core_tests backend_tests kit_programs $(if $(filter 32,$(BITS)),kit_check_programs)
WINDOWS_X64_TARGETS := AggiornaArchivio core_tests backend_tests $(if $(filter 64,$(BITS)),$(KIT_TARGETS))

all: $(S)/kit.done $(S)/windows-x64-tests.done $(S)/windows-tests.done $(S)/release.done \
     $(S)/portable-tests.done $(S)/reliability.done $(S)/registry.done $(S)/sanitizers.done \
     $(S)/fuzz.done $(S)/workflow.done
.PHONY: all

# --- Installing ---------------------------------------------------------------------------------
# What the portable build needs first; the rest (its tests' locales, Wine, MinGW-w64, ...) beside
# the portable build. Every later step waits for both, so that no step installs while another does.
$(S)/deps.done:
	$(call step,deps,installing what the portable build needs) scripts/install-deps --build
$(S)/packages.done: $(S)/deps.done
	$(call step,packages,installing the tests' locales$(,) Wine$(,) MinGW-w64 and the other steps' tools (beside the portable build)) \
	  scripts/install-deps --all

# --- Portable -----------------------------------------------------------------------------------
$(S)/portable.done: $(S)/deps.done
	$(call step,portable,portable build) scripts/build portable
$(S)/portable-tests.done: $(S)/portable.done $(S)/packages.done
	$(call step,portable-tests,portable tests) ctest --preset portable -j$(JOBS)
$(S)/reliability.done: $(S)/portable.done $(S)/packages.done
	$(call step,reliability,reliability) scripts/test-reliability build/portable
$(S)/registry.done: $(S)/portable.done $(S)/packages.done
	$(call step,registry,registry against Wine) scripts/test-registry-diff build/portable
$(S)/asan.done: $(S)/packages.done
	$(call step,asan,portable build under the sanitizers (ASan$(,) UBSan)) scripts/build portable-asan
$(S)/sanitizers.done: $(S)/asan.done
	$(call step,sanitizers,portable tests under the sanitizers) ctest --preset portable-asan -j$(JOBS)
$(S)/fuzz-build.done: $(S)/packages.done
	$(call step,fuzz-build,fuzzers built) scripts/build fuzz
$(S)/fuzz.done: $(S)/fuzz-build.done
	$(call step,fuzz,fuzzing (two fuzzers side by side$(,) $(FUZZ_SECONDS) s each)) \
	  scripts/test-fuzz $(FUZZ_SECONDS) build/fuzz
$(S)/workflow.done: $(S)/packages.done
	$(call step,workflow,the kit's CI workflow checked) scripts/test-workflow

# --- Windows ------------------------------------------------------------------------------------
$(S)/windows.done: $(S)/packages.done
	$(call step,windows,32-bit Windows build (the product)) scripts/build windows $(WINDOWS_TARGETS)
$(S)/windows-x64.done: $(S)/packages.done
	$(call step,windows-x64,64-bit Windows build) scripts/build windows-x64 $(WINDOWS_X64_TARGETS)
$(S)/windows-tests.done: $(S)/windows.done
	$(call step,windows-tests,32-bit Windows build's tests) scripts/test-windows $(WINDOWS_TESTS)
$(S)/windows-x64-tests.done: $(S)/windows-x64.done
	$(call step,windows-x64-tests,64-bit Windows build's tests) scripts/test-windows $(WINDOWS_X64_TESTS)
# A kit holds the "Dati.lib" files that the portable build's writer makes.
$(S)/kit-32.done: $(S)/windows.done $(S)/portable.done
	$(call step,kit-32,the 32-bit test kit made) scripts/windows-kit --bits 32 --built build/windows-kit-32
$(S)/kit-64.done: $(S)/windows-x64.done $(S)/portable.done
	$(call step,kit-64,the 64-bit test kit made) scripts/windows-kit --bits 64 --built build/windows-kit-64
$(S)/kit.done: $(S)/kit-$(BITS).done
	$(call step,kit,Windows test kit under Wine) \
	  scripts/test-windows-kit build/windows-kit-$(BITS) build/$(KIT_PRESET)/kit-bin/checks

# --- Release ------------------------------------------------------------------------------------
# One more build, from a copy of the tree, at the lowest priority: it takes the processor time the
# other steps leave (the kit's scenarios and the Wine tests mostly wait).
$(S)/copy.done: $(S)/packages.done
	$(call step,copy,reproducibility: one more build$(,) from a copy of the tree$(,) at low priority) \
	  scripts/test-reproducible --build-copy $(COPY)
$(S)/release.done: $(S)/windows.done $(S)/windows-x64.done $(S)/kit-32.done $(S)/copy.done
	$(call step,release,release: reproducible build compared$(,) signing$(,) packaging) \
	  scripts/test-release --copy-built $(COPY)

, := ,
