#!/usr/bin/env bash
# Set-up and entry points on a Debian machine:
#   ./run.sh test   install what is missing, build in build/, run every test
#   ./run.sh demo   install what is missing, build and run the demo host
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
  if [ -n "${DISPLAY:-}" ]; then "$@"; else xvfb-run -a -s "-screen 0 1280x720x24" "$@"; fi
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
  *)
    echo "usage: $0 test|demo" >&2
    exit 2
    ;;
esac
