#!/usr/bin/env bash
# Set-up and entry points on a Debian machine:
#   ./run.sh test   install what is missing, build in build/, run every test
#   ./run.sh demo   install what is missing, build and run the demo host
#   ./run.sh fuzz   build the libFuzzer harnesses with clang in build-fuzz/ and run each for
#                   ${ZORVO_FUZZ_SECONDS:-60} seconds on a scratch copy of its corpus
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev
  libsdl2-dev libglew-dev libgl1-mesa-dri
  libboost-wave-dev libboost-thread-dev libboost-filesystem-dev
  glslang-tools xvfb xauth xdotool
  libpng-dev liblz4-dev zlib1g-dev clang libclang-rt-14-dev
)

ensure_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

jobs() { nproc 2>/dev/null || echo 2; }

# configure DIR [cmake options...]
configure() {
  local dir=$1; shift
  local werror=OFF
  [ -n "${CI:-}" ] && werror=ON
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVO_WERROR=$werror "$@"
}

# Runs a command where an X server is available, starting a virtual one when none is set.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$@"; fi
}

# run_tests DIR [ctest options...]: tests labelled gl get an X server.
run_tests() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j"$(jobs)" -LE gl "$@"
  if ctest --test-dir "$dir" -N -L gl "$@" | grep -q "Total Tests: [1-9]"; then
    with_display ctest --test-dir "$dir" --output-on-failure -L gl "$@"
  fi
}

case "${1:-}" in
  test)
    ensure_packages
    configure build
    cmake --build build -j"$(jobs)"
    run_tests build
    ;;
  demo)
    ensure_packages
    configure build
    cmake --build build -j"$(jobs)" --target zorvo_demo
    with_display ./build/examples/demo/zorvo_demo
    ;;
  sanitize-address)
    # Used by CI: the tests under AddressSanitizer and UndefinedBehaviorSanitizer.
    ensure_packages
    configure build-asan -DZORVO_SANITIZE=address -DZORVO_BUILD_BENCH=OFF -DZORVO_BUILD_EXAMPLES=OFF
    cmake --build build-asan -j"$(jobs)"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
      run_tests build-asan
    ;;
  sanitize-thread)
    # Used by CI: the threading tests under ThreadSanitizer (without address randomisation,
    # which this compiler's ThreadSanitizer cannot map around on newer kernels).
    ensure_packages
    configure build-tsan -DZORVO_SANITIZE=thread -DZORVO_TEST_LABELS=thread \
      -DZORVO_BUILD_BENCH=OFF -DZORVO_BUILD_EXAMPLES=OFF
    cmake --build build-tsan -j"$(jobs)"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure -j"$(jobs)" -L thread
    ;;
  fuzz)
    # Used by CI: every fuzz/<Name>Fuzz.cpp harness for a while. New inputs go to a scratch
    # corpus under build-fuzz/, never into fuzz/corpus; a crash fails the run and leaves its
    # reproducer in build-fuzz/fuzz-run/<Name>/artifacts/.
    ensure_packages
    CC=clang CXX=clang++ configure build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZORVO_FUZZ=ON
    cmake --build build-fuzz -j"$(jobs)"
    seconds=${ZORVO_FUZZ_SECONDS:-60}
    failed=()
    for exe in build-fuzz/fuzz/fuzz_*; do
      [ -f "$exe" ] && [ -x "$exe" ] || continue
      name=${exe##*/fuzz_}
      run_dir=build-fuzz/fuzz-run/$name
      rm -rf "$run_dir"
      mkdir -p "$run_dir/corpus" "$run_dir/artifacts"
      for seeds in "fuzz/corpus/$name" "fuzz/crashes/$name"; do
        [ -d "$seeds" ] && cp -R "$seeds/." "$run_dir/corpus/"
      done
      echo "== fuzz_$name for ${seconds}s"
      if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
          LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
          "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
          -print_final_stats=1 -artifact_prefix="$run_dir/artifacts/" "$run_dir/corpus" \
          > "$run_dir/log.txt" 2>&1; then
        tail -n 60 "$run_dir/log.txt"
        echo "fuzz_$name failed; reproducer: $(ls "$run_dir/artifacts/" | head -n 1)" \
             "in $run_dir/artifacts/ (replay: $exe <file>)" >&2
        failed+=("$name")
      else
        grep -E "^stat::number_of_executed_units|^#[0-9]+.*DONE" "$run_dir/log.txt" | tail -n 2 || true
      fi
    done
    if [ ${#failed[@]} -gt 0 ]; then
      echo "fuzzing found crashes in: ${failed[*]}" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 test|demo|sanitize-address|sanitize-thread|fuzz" >&2
    exit 2
    ;;
esac
