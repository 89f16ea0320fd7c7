#!/usr/bin/env bash
# Builds and runs the C++ suite under the sanitizers, each in a build tree of
# its own (ORVO_SANITIZE, see cmake/OrvoSanitize.cmake):
#
#   build/sanitize-address  AddressSanitizer, LeakSanitizer and UBSan on the
#                           whole suite;
#   build/sanitize-thread   ThreadSanitizer on the tests that run threads of
#                           the library (the worker pool's and the batch
#                           driver's), the only ones it has anything to find
#                           in.
#
# Any report fails the run: ASan and TSan stop the test at the first one,
# UBSan's checks are built non-recoverable.  The trees keep assertions (no
# NDEBUG), as tools/run-tests.sh does, and are optimised lightly (-O1) with
# debug information, for readable stacks at a bearable speed.
#
# Usage: tools/sanitize.sh [address|thread]...   (both by default)
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}
jobs=${ORVO_SANITIZE_JOBS:-2}
parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(address thread)

# What ctest runs under ThreadSanitizer: the tests named after the worker
# pool and the batch driver (Batch.*, Batch/BoundBatch.*, WorkerPool*.*).
thread_tests='^(Batch[./]|WorkerPool)'

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1

eigen_prefix=$("$python" -m cmeel cmake 2>/dev/null)

# ThreadSanitizer (GCC 12's) maps its shadow memory at fixed addresses and
# fails with "unexpected memory mapping" when the kernel randomises mmap
# addresses more widely than it expects (vm.mmap_rnd_bits above 28, the
# default of recent kernels on x86-64).  Then its programs run with address
# randomisation off (setarch -R), which needs no privilege; the alternative,
# `sysctl vm.mmap_rnd_bits=28`, needs root and changes the whole machine.
tsan_runner=()
tsan_probe() {
    local dir=$1
    local probe="$dir/tsan-probe"
    mkdir -p "$dir"
    printf 'int main() { return 0; }\n' > "$probe.cpp"
    c++ -fsanitize=thread "$probe.cpp" -o "$probe"
    if "$probe" 2>"$probe.log"; then
        return
    fi
    if grep -q "unexpected memory mapping" "$probe.log" &&
       setarch "$(uname -m)" -R "$probe" 2>>"$probe.log"; then
        echo "ThreadSanitizer: running with address randomisation off (setarch -R)"
        tsan_runner=(setarch "$(uname -m)" -R)
        return
    fi
    echo "ThreadSanitizer cannot run here:" >&2
    cat "$probe.log" >&2
    exit 1
}

# configure <dir> <sanitizers>: a test tree with the sanitizers.  The tests
# are listed when ctest runs (PRE_TEST), not after each link: listing runs
# the test programs, which under ThreadSanitizer may need tsan_runner.
configure() {
    cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
          -DORVO_BUILD_TESTS=ON -DORVO_INSTALL_CPP=OFF -DORVO_SANITIZE="$2" \
          -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
          -DCMAKE_PREFIX_PATH="$eigen_prefix"
}

for part in "${parts[@]}"; do
    SECONDS=0
    case "$part" in
    address)
        echo "=== AddressSanitizer, LeakSanitizer, UBSan: the whole C++ suite"
        dir=build/sanitize-address
        configure "$dir" "address,undefined"
        cmake --build "$dir" --parallel "$jobs"
        built=$SECONDS
        ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --no-tests=error
        ;;
    thread)
        echo "=== ThreadSanitizer: the worker pool's and the batch driver's tests"
        dir=build/sanitize-thread
        tsan_probe "$dir"
        configure "$dir" thread
        cmake --build "$dir" --parallel "$jobs" --target test_batch
        built=$SECONDS
        # The other test programs are not built: ctest lists each as one
        # <program>_NOT_BUILT test, which the pattern leaves out.
        "${tsan_runner[@]}" ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" \
            --no-tests=error -R "$thread_tests"
        ;;
    *)
        echo "unknown part '$part': address or thread" >&2
        exit 2
        ;;
    esac
    echo "--- $part: built in ${built} s, tests ran in $((SECONDS - built)) s"
done
