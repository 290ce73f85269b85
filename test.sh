#!/usr/bin/env bash
# Runs every test: the suite on an optimised build (the FFGL plug-ins in our own host on an
# offscreen OpenGL context included); the Debian package made from it,
# installed, used in FFmpeg, GStreamer, MLT and qelfx, and removed (as root or with sudo);
# the suite on a build without the SIMD forms and without threads, then on an
# AddressSanitizer + UndefinedBehaviorSanitizer build (which also catches leaks); the 32-bit
# Windows DLLs' suite under wine, the 64-bit ones' under wine64 (with the FFGL DLLs in a
# wine prefix that has an X server for OpenGL), the ARM64 libraries' and
# modules' under qemu-aarch64; then each fuzz target (one per effect family, the frei0r
# entry points, qelfx's command line) for a bounded time, the host-threads test under
# ThreadSanitizer and a long soak of every deliverable.
#   QEL_FUZZ_SECONDS  seconds of fuzzing per target (default 35)
#   QEL_SOAK_FRAMES   frames per soak instance (default 4000)
set -euo pipefail
cd "$(dirname "$0")"
jobs="$(nproc)"
fuzz_seconds="${QEL_FUZZ_SECONDS:-35}"
soak_frames="${QEL_SOAK_FRAMES:-4000}"
clang_build=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang
             -DCMAKE_CXX_COMPILER=clang++ -DQEL_BUILD_BENCH=OFF)

echo "== optimised build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE gem

echo "== Gem for Pure Data: a third-party host runs every plug-in (under Xvfb)"
ctest --test-dir build --output-on-failure -j "$jobs" -L gem

echo "== Debian package: install, render in FFmpeg, GStreamer, MLT and qelfx, remove"
tests/install/package_round_trip.sh build

echo "== plain build: no SIMD forms, no threads (the frames must not change by one byte)"
cmake -S . -B build-plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_SIMD=OFF -DQEL_OPENMP=OFF \
  -DQEL_BUILD_BENCH=OFF
cmake --build build-plain -j "$jobs"
ctest --test-dir build-plain --output-on-failure -j "$jobs" -LE gem

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_SANITIZE=ON \
  -DQEL_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The Windows DLLs, 32- and 64-bit, each in a wine prefix of its own; wine64 runs natively.
# The Linux build's frame_crcs gives the lines that the DLLs must reproduce.
for windows in "win32 i686 32-bit Windows DLLs, tests under wine" \
               "win64 x86_64 64-bit Windows DLLs, tests under wine64"; do
  read -r arch toolchain description <<< "$windows"
  echo "== $description"
  cmake -S . -B "build-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$toolchain.cmake" \
    -DQEL_NATIVE_FRAME_CRCS="$PWD/build/tests/crossplatform/frame_crcs"
  cmake --build "build-$arch" -j "$jobs"
  source tests/windows/wine_env.sh
  wine_work="$(mktemp -d)"
  trap 'qel_wine_stop; rm -rf "$wine_work"' EXIT
  qel_wine_start "$wine_work" "$arch"
  # A test program that hangs under wine fails after 10 minutes instead of ctest's 25.
  ctest --test-dir "build-$arch" --output-on-failure -j "$jobs" --timeout 600
  qel_wine_stop
  rm -rf "$wine_work"
  trap - EXIT
done

echo "== ARM64 Linux: libraries, frei0r modules and tests under qemu-aarch64"
# What proves the same bytes as x86-64: the frame_crcs lines of every deliverable against
# the x86-64 build's, the golden frames at 1 and 2 threads, the frei0r modules against the
# FreeFrame libraries, the unit tests of the shell and the effects, and the check that no
# fused multiply-add reached the code. (The whole suite takes about twice as long.)
cmake -S . -B build-arm64 -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DQEL_NATIVE_FRAME_CRCS="$PWD/build/tests/crossplatform/frame_crcs"
cmake --build build-arm64 -j "$jobs"
arm64_programs='arm64_code|crossplatform|(particles|inferno|stains)_golden_tests|frei0r_module_tests'
arm64_programs+='|(shell|frei0r|particles|stains)_unit_tests|inferno_step_tests'
ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 600 -L "^($arm64_programs)\$"

echo "== fuzzing: libFuzzer + ASan + UBSan, ${fuzz_seconds} s per target, seed 1"
cmake -S . -B build-fuzz "${clang_build[@]}" -DQEL_FUZZ=ON -DQEL_BUILD_TESTS=OFF
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/artifacts
for family in particles inferno stains frei0r qelfx_args; do
  # A fresh scratch corpus each run, grown from the committed seeds and the inputs of past
  # findings (fuzz/regressions, replayed first under clang's sanitizers): the same seed then
  # replays the same first inputs. Crashing inputs land in build-fuzz/artifacts.
  # OMP_NUM_THREADS: the threads of frames past the threading threshold (the fuzzed hosts
  # run smaller frames on one thread).
  scratch="build-fuzz/corpus-$family"
  rm -rf "$scratch" && mkdir -p "$scratch"
  log="build-fuzz/fuzz-$family.log"
  mkdir -p "build-fuzz/regressions-none"
  regressions="fuzz/regressions/$family"
  [ -d "$regressions" ] || regressions="build-fuzz/regressions-none"
  if ! OMP_NUM_THREADS=2 LSAN_OPTIONS=use_tls=0:suppressions=fuzz/lsan.supp \
      "build-fuzz/fuzz/fuzz_$family" -seed=1 -max_total_time="$fuzz_seconds" \
      -timeout=20 -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$family-" "$scratch" "fuzz/corpus/$family" "$regressions" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz_$family broke a host rule; replay: build-fuzz/fuzz/fuzz_$family build-fuzz/artifacts/$family-*"
    exit 1
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  echo "fuzz_$family: $runs inputs, $rate inputs/s, $(echo "$done_line" | grep -oE 'cov: [0-9]+ ft: [0-9]+')"
done

echo "== ThreadSanitizer: the worker team, and host threads on every deliverable"
cmake -S . -B build-tsan "${clang_build[@]}" -DQEL_TSAN=ON
cmake --build build-tsan -j "$jobs" --target core_unit_tests robust_threads_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -R '^(WorkerTeam\.|robust_threads$)' \
  --output-on-failure

echo "== soak: ${soak_frames} frames per instance, every deliverable"
QEL_SOAK_FRAMES="$soak_frames" ctest --test-dir build -R 'Soak\.' --output-on-failure -j "$jobs"

echo "== all tests passed"
