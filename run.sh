#!/usr/bin/env bash
# Set-up and entry points on a Debian machine:
#   ./run.sh test   install what is missing, build in build/, run every test
#   ./run.sh demo   install what is missing, build and run the demo host
#   ./run.sh fuzz   build the libFuzzer harnesses with clang in build-fuzz/ and run them on
#                   scratch copies of their corpora, one a core at a time:
#                   ${ZORVO_FUZZ_BUDGET_SECONDS:-480} seconds shared out among all harnesses
#                   (at least 20 each), or ${ZORVO_FUZZ_SECONDS} seconds each when that is set
#   ./run.sh format-check   check the tracked C++ sources against .clang-format
# ZORVO_BUILD_DIR (default build) names the build folder; the sanitizer and fuzzing builds use
# it with "-asan", "-tsan" and "-fuzz" appended.
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${ZORVO_BUILD_DIR:-build}

PACKAGES=(
  cmake make ninja-build lld g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libspdlog-dev libfmt-dev
  libsdl2-dev libglew-dev libgl1-mesa-dri
  libboost-wave-dev libboost-thread-dev libboost-filesystem-dev
  glslang-tools xvfb xauth xdotool
  libpng-dev liblz4-dev zlib1g-dev clang libclang-rt-14-dev clang-format
  assimp-testmodels  # meshes and textures made by other tools, for the codec benchmark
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

# configure DIR [cmake options...]: a new folder gets Ninja, which starts the tests' files while
# the engine's last ones still compile; links go through lld when it is there.
configure() {
  local dir=$1; shift
  local werror=OFF ci_flags=() tools=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
    tools+=(-G Ninja)
  fi
  if command -v ld.lld >/dev/null; then tools+=(-DZORVO_LINKER=lld); fi
  if [ -n "${CI:-}" ]; then
    werror=ON
    # Line tables only: sanitizer reports and backtraces keep file and line, and the builds take
    # about a third less time than with full debug information.
    ci_flags=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
              -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
  fi
  cmake -S . -B "$dir" "${tools[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVO_WERROR=$werror \
    "${ci_flags[@]}" "$@"
}

# Runs a command where an X server is available, starting a virtual one when none is set.
with_display() {
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x720x24 -noreset" "$@"; fi
}

# ctest_once_more DIR [ctest options...]: runs ctest; when it fails and a test's log shows
# LeakSanitizer's own tracer crashing at exit (an intermittent fault of the sanitizer's
# stop-the-world step, not a leak report), the failed tests run once more. A real failure or
# leak fails again.
ctest_once_more() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j"$(jobs)" "$@" && return 0
  grep -q "LeakSanitizer has encountered a fatal error" "$dir/Testing/Temporary/LastTest.log" \
    2>/dev/null || return 1
  echo "LeakSanitizer's tracer crashed at exit; running the failed tests once more"
  ctest --test-dir "$dir" --output-on-failure -j"$(jobs)" --rerun-failed "$@"
}

# run_tests DIR [ctest options...]: every test in one ctest run, so the long ones overlap the
# rest on all cores; tests labelled gl share one X server (started when none is set), those that
# move the real pointer are RUN_SERIAL (label "serial"). A folder without timings of its own
# takes the release build's, so ctest starts the longest tests first.
run_tests() {
  local dir=$1; shift
  local costs=Testing/Temporary/CTestCostData.txt
  if [ ! -f "$dir/$costs" ] && [ -f "$BUILD/$costs" ] && [ "$dir" != "$BUILD" ]; then
    mkdir -p "$(dirname "$dir/$costs")"
    cp "$BUILD/$costs" "$dir/$costs"
  fi
  if ctest --test-dir "$dir" -N -L gl "$@" | grep -q "Total Tests: [1-9]"; then
    # The functions travel in the script text: xvfb-run's shell drops exported functions.
    with_display bash -c "$(declare -f jobs ctest_once_more)"'; ctest_once_more "$@"' \
      ctest_once_more "$dir" "$@"
  else
    ctest_once_more "$dir" "$@"
  fi
}

# The tracked C++ sources (every C++ source below the tree when git is not there).
cxx_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- '*.cpp' '*.h'
  else
    find zorvo tests fuzz bench examples -name '*.cpp' -o -name '*.h'
  fi
}

case "${1:-}" in
  test)
    ensure_packages
    configure "$BUILD"
    cmake --build "$BUILD" -j"$(jobs)"
    run_tests "$BUILD"
    ;;
  demo)
    ensure_packages
    configure "$BUILD"
    cmake --build "$BUILD" -j"$(jobs)" --target zorvo_demo
    with_display "./$BUILD/examples/demo/zorvo_demo"
    ;;
  sanitize-address)
    # Used by CI: the tests under AddressSanitizer and UndefinedBehaviorSanitizer. The suites
    # that sample many shader variants take a smaller sample here (the full one runs above).
    ensure_packages
    configure "$BUILD-asan" -DZORVO_SANITIZE=address -DZORVO_BUILD_BENCH=OFF -DZORVO_BUILD_EXAMPLES=OFF
    cmake --build "$BUILD-asan" -j"$(jobs)"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
      LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
      ZORVO_SHADER_VARIANTS=${ZORVO_SHADER_VARIANTS:-24} ZORVO_TEST_SAMPLE=${ZORVO_TEST_SAMPLE:-4} \
      run_tests "$BUILD-asan"
    ;;
  sanitize-thread)
    # Used by CI: the threading tests under ThreadSanitizer (without address randomisation,
    # which this compiler's ThreadSanitizer cannot map around on newer kernels).
    ensure_packages
    configure "$BUILD-tsan" -DZORVO_SANITIZE=thread -DZORVO_TEST_LABELS=thread \
      -DZORVO_BUILD_BENCH=OFF -DZORVO_BUILD_EXAMPLES=OFF
    cmake --build "$BUILD-tsan" -j"$(jobs)"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ZORVO_SHADER_VARIANTS=${ZORVO_SHADER_VARIANTS:-24} ZORVO_TEST_SAMPLE=${ZORVO_TEST_SAMPLE:-4} \
      setarch "$(uname -m)" -R ctest --test-dir "$BUILD-tsan" --output-on-failure -j"$(jobs)" -L thread
    ;;
  fuzz)
    # Used by CI: every fuzz/<Name>Fuzz.cpp harness for a while. New inputs go to a scratch
    # corpus under $BUILD-fuzz/, never into fuzz/corpus; a crash fails the run and leaves its
    # reproducer in $BUILD-fuzz/fuzz-run/<Name>/artifacts/. The time is a budget shared out among
    # the harnesses, so adding one does not lengthen the run (each still gets 20 seconds).
    ensure_packages
    CC=clang CXX=clang++ configure "$BUILD-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DZORVO_FUZZ=ON
    cmake --build "$BUILD-fuzz" -j"$(jobs)"
    harnesses=()
    for exe in "$BUILD-fuzz"/fuzz/fuzz_*; do
      [ -f "$exe" ] && [ -x "$exe" ] && harnesses+=("$exe")
    done
    if [ ${#harnesses[@]} -eq 0 ]; then
      echo "no fuzz harnesses were built" >&2
      exit 1
    fi
    if [ -n "${ZORVO_FUZZ_SECONDS:-}" ]; then
      seconds=$ZORVO_FUZZ_SECONDS
    else
      seconds=$(( ${ZORVO_FUZZ_BUDGET_SECONDS:-480} / ${#harnesses[@]} ))
      [ "$seconds" -ge 20 ] || seconds=20
    fi
    # Each harness runs on one core; as many run side by side as there are cores, each for the
    # whole of its time. Their reports follow in order once all have stopped.
    run_dirs=()
    running=0
    for exe in "${harnesses[@]}"; do
      name=${exe##*/fuzz_}
      # Absolute: a harness may move the current folder (setting the file root does).
      case "$BUILD" in
        /*) run_dir=$BUILD-fuzz/fuzz-run/$name ;;
        *) run_dir=$PWD/$BUILD-fuzz/fuzz-run/$name ;;
      esac
      run_dirs+=("$run_dir")
      rm -rf "$run_dir"
      mkdir -p "$run_dir/corpus" "$run_dir/artifacts"
      for seeds in "fuzz/corpus/$name" "fuzz/crashes/$name"; do
        [ -d "$seeds" ] && cp -R "$seeds/." "$run_dir/corpus/"
      done
      if [ "$running" -ge "$(jobs)" ]; then
        wait -n || true
        running=$((running - 1))
      fi
      echo "== fuzz_$name for ${seconds}s"
      (
        status=0
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
          LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
          "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
          -print_final_stats=1 -artifact_prefix="$run_dir/artifacts/" "$run_dir/corpus" \
          > "$run_dir/log.txt" 2>&1 || status=$?
        echo "$status" > "$run_dir/status"
      ) &
      running=$((running + 1))
    done
    wait
    failed=()
    for i in "${!harnesses[@]}"; do
      exe=${harnesses[$i]}
      name=${exe##*/fuzz_}
      run_dir=${run_dirs[$i]}
      echo "== fuzz_$name"
      if [ "$(cat "$run_dir/status" 2>/dev/null)" != 0 ]; then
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
  format-check)
    # Every tracked C++ source as .clang-format lays it out; lists the files that differ.
    command -v clang-format >/dev/null || ensure_packages
    bad=()
    # Batches of files on every core first; file by file only to name the ones that differ.
    if ! cxx_sources | xargs -r -d '\n' -n 40 -P "$(jobs)" clang-format --dry-run --Werror \
        >/dev/null 2>&1; then
      while IFS= read -r file; do
        clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
      done < <(cxx_sources)
    fi
    if [ ${#bad[@]} -gt 0 ]; then
      printf '%s\n' "${bad[@]}" >&2
      echo "${#bad[@]} files differ from .clang-format (clang-format -i FILE formats one)" >&2
      exit 1
    fi
    echo "every C++ source follows .clang-format"
    ;;
  *)
    echo "usage: $0 test|demo|sanitize-address|sanitize-thread|fuzz|format-check" >&2
    exit 2
    ;;
esac
