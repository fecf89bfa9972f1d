#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run [port option]   build, then play the built-in song on the default card
#   ./build.sh test                build, then run the whole suite, plain and under ASan+UBSan
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake ninja-build g++ clang pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libclang-rt-14-dev libpulse-dev libasound2-dev libserialport-dev libsndfile1-dev libncurses-dev pulseaudio
          pulseaudio-utils python3-numpy g++-multilib dosbox xvfb xdotool zlib1g-dev)

install_missing() {
    local missing=()
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:"
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

configure_and_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}

mode=${1:-}
case "$mode" in
run)
    shift
    install_missing
    # Only the program is built: tests and benchmarks wait for ./build.sh test.
    cmake -S . -B build -G Ninja >/dev/null
    cmake --build build --target veltotest
    exec build/bin/veltotest "$@"
    ;;
test)
    install_missing
    configure_and_build build
    ctest --test-dir build --output-on-failure -j2
    configure_and_build build-sanitize -DVELTO_SANITIZE=ON -DVELTO_DOS=OFF
    ctest --test-dir build-sanitize --output-on-failure -j2
    ;;
*)
    echo "usage: ./build.sh run [port option] | ./build.sh test" >&2
    exit 2
    ;;
esac
