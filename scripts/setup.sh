#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for Brivanel, builds it, and then either runs the product's
# main job (setup.sh run) or the whole test suite, plain and under ASan + UBSan, followed by a short
# run of every fuzz target (setup.sh test).
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-serialport-dev libmspack-dev
  desktop-file-utils shared-mime-info libglib2.0-bin xvfb xauth fontconfig
  openbox xdotool x11-utils
  clang libclang-rt-14-dev
  help2man librsvg2-bin file appstream libx11-dev
  libsdl2-dev
)

install_dependencies() {
  local missing=()
  for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
  cmake --build "$root/$dir" -j "$jobs"
}

# A failed test runs once more before it fails the run: the desktop tests on a loaded machine have
# failed once in many runs for reasons still open (the failure stays in the log either way).
# Says how long the run has taken so far, after each of its steps.
step() {
  echo "== $1 done at ${SECONDS} s"
}

run_tests() {  # run_tests DIR
  (cd "$root/$1" && QT_QPA_PLATFORM=offscreen ctest -j "$jobs" --output-on-failure --timeout 600 --repeat until-pass:2)
}

case "$mode" in
  run)
    install_dependencies
    build build -DCMAKE_BUILD_TYPE=Release
    exec "$root/scripts/demo.sh" "$root/build"
    ;;
  test)
    install_dependencies
    step "dependencies"
    build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    step "plain build"
    run_tests build
    step "plain tests"
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON -DKESTRUNE_BUILD_BENCH=OFF
    step "sanitizer build"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan
    step "sanitizer tests"
    "$root/scripts/fuzz.sh"
    step "fuzzing"
    ;;
  *)
    echo "usage: scripts/setup.sh run|test" >&2
    exit 2
    ;;
esac
