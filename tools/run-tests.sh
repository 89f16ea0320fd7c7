#!/usr/bin/env bash
# Installs what the tests need, then builds and runs every test: the C++
# suite (GoogleTest, through CTest) as built and under the sanitizers, the
# C++ install as a consumer meets it
# (CMake package and pkg-config, static and shared), the sdist built and
# installed on its own into a fresh virtual environment, the Python suite
# (pytest), SciPy's tests of L-BFGS-B through the drop-in, and the
# documentation built with warnings as errors (every gallery example and
# every code sample of its pages run).
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-python3}

# GoogleTest and pkg-config come from Debian's archive when they are missing.
missing=()
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
command -v pkg-config >/dev/null || missing+=(pkg-config)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

"$python" -m pip install -q -r tests/requirements.txt

# C++ tests, in a build tree of their own (never part of the wheel).  They
# are optimised but keep assertions (no NDEBUG), so that Eigen's own checks
# of sizes and indices run too.
eigen_prefix=$("$python" -m cmeel cmake 2>/dev/null)
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=ON \
      -DCMAKE_CXX_FLAGS_RELEASE="-O2" -DCMAKE_PREFIX_PATH="$eigen_prefix"
cmake --build build/tests --parallel 2
ctest --test-dir build/tests --output-on-failure --parallel 2

# The same suite under the sanitizers, in build trees of their own: ASan,
# LSan and UBSan on every C++ test, TSan on the threaded ones (about 6
# minutes on 2 cores).  ORVO_SKIP_SANITIZE=1 leaves them out of a quick
# local run; tools/sanitize.sh runs them alone.
if [ "${ORVO_SKIP_SANITIZE:-0}" != 1 ]; then
    PYTHON="$python" bash tools/sanitize.sh
fi

# The Python package, for its suite and the documentation below; its
# version is the one every other artefact must carry.
"$python" -m pip install -q ".[test,docs]"
version=$(cd /tmp && "$python" -c "import orvosolver; print(orvosolver.__version__)")
echo "orvosolver $version"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs each program given and fails unless it exits with 0 (the examples
# check their own results).
run_programs() {
    for program in "$@"; do
        echo "--- $program"
        "$program"
    done
}

# The C++ libraries installed into a clean prefix, then used from there
# alone, as a consumer's project does: the examples through find_package,
# the install check (every header compiles alone, orvo::drivers links and
# runs) and, through pkg-config, the examples once more.
echo "=== C++ install (static libraries)"
cmake --install build/tests --prefix "$scratch/static"
cmake -S examples/cpp -B "$scratch/examples-static" -G Ninja \
      -DCMAKE_PREFIX_PATH="$scratch/static;$eigen_prefix"
cmake --build "$scratch/examples-static" --parallel 2
run_programs "$scratch/examples-static/bounded_rosenbrock" "$scratch/examples-static/hs71"

cmake -S tests/install -B "$scratch/install-check" -G Ninja \
      -DCMAKE_PREFIX_PATH="$scratch/static;$eigen_prefix" -DORVO_EXPECTED_VERSION="$version"
cmake --build "$scratch/install-check" --parallel 2
run_programs "$scratch/install-check/batch_consumer"

pc_file=$(find "$scratch/static" -name orvosolver.pc)
export PKG_CONFIG_PATH="$(dirname "$pc_file"):$eigen_prefix/share/pkgconfig"
pc_version=$(pkg-config --modversion orvosolver)
if [ "$pc_version" != "$version" ]; then
    echo "orvosolver.pc says version $pc_version, the package $version" >&2
    exit 1
fi
for example in bounded_rosenbrock hs71; do
    # shellcheck disable=SC2046  # pkg-config's flags are meant to split
    c++ -std=c++17 -O2 "examples/cpp/$example.cpp" -o "$scratch/$example-pc" \
        $(pkg-config --cflags --libs orvosolver)
done
run_programs "$scratch/bounded_rosenbrock-pc" "$scratch/hs71-pc"
unset PKG_CONFIG_PATH

# The same with BUILD_SHARED_LIBS: the examples must run against the shared
# libraries of the install.
echo "=== C++ install (shared libraries)"
cmake -S . -B build/shared -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
      -DCMAKE_PREFIX_PATH="$eigen_prefix"
cmake --build build/shared --parallel 2
cmake --install build/shared --prefix "$scratch/shared"
if [ -n "$(find "$scratch/shared" -name 'liborvo_*.a')" ]; then
    echo "a BUILD_SHARED_LIBS install holds static libraries" >&2
    exit 1
fi
cmake -S examples/cpp -B "$scratch/examples-shared" -G Ninja \
      -DCMAKE_PREFIX_PATH="$scratch/shared;$eigen_prefix"
cmake --build "$scratch/examples-shared" --parallel 2
run_programs "$scratch/examples-shared/bounded_rosenbrock" "$scratch/examples-shared/hs71"

# The sdist alone: built, then installed by pip (which builds the wheel from
# the unpacked sdist) into a fresh virtual environment, outside the source
# tree, where one small solve must succeed.
echo "=== sdist"
"$python" -m build --sdist --outdir "$scratch/dist" .
sdist=$(ls "$scratch"/dist/orvosolver-*.tar.gz)
"$python" tools/check_sdist.py "$sdist"
"$python" -m venv "$scratch/venv"
"$scratch/venv/bin/python" -m pip install -q "$sdist"
(cd "$scratch" && "$scratch/venv/bin/python" - "$version" <<'EOF'
import importlib.metadata
import pathlib
import sys

import numpy as np

import orvosolver

# The import is the fresh environment's installation.
assert pathlib.Path(orvosolver.__file__).is_relative_to(sys.prefix), orvosolver.__file__
assert orvosolver.__version__ == sys.argv[1], orvosolver.__version__
# The wheel holds the Python package alone, not the C++ install.
files = [str(f) for f in importlib.metadata.files("orvosolver")]
stray = [f for f in files if not f.startswith(("orvosolver/", "orvosolver-"))]
assert not stray, stray

# min |x - (3, 3)|^2 under x1 <= 2: x = (2, 3).
result = orvosolver.minimize(lambda x: (float((x - 3.0) @ (x - 3.0)), 2.0 * (x - 3.0)),
                             [0.0, 0.0], jac=True, bounds=[(None, 2.0), (None, None)])
assert result.success and np.allclose(result.x, [2.0, 3.0], atol=1e-8), result
print(f"sdist install: orvosolver {orvosolver.__version__} solved to x = {result.x}")
EOF
)

# Python tests against the installed package.
echo "=== Python"
"$python" -m pytest -q

# SciPy's own tests of L-BFGS-B with SciPy's L-BFGS-B routed to ours
# (about 40 s); the few expected differences are listed in the script.
echo "=== SciPy's tests of L-BFGS-B, routed by orvosolver.patch_scipy()"
scipy_tests="$PWD/tools/scipy_lbfgsb_tests.py"
(cd "$scratch" && "$python" "$scipy_tests" --patched)

# The documentation of the installed package, with warnings as errors: a
# broken cross-reference, an option or status the code no longer has, or a
# failing gallery example fails the HTML build, which runs every example;
# the doctest build runs every code sample of the pages (the gallery, run
# already, is skipped there).  Both build into the scratch folder.
echo "=== Documentation"
"$python" -m sphinx -W --keep-going -q -b html -d "$scratch/docs-doctrees" docs "$scratch/docs-html"
"$python" -m sphinx -W --keep-going -q -b doctest -d "$scratch/docs-doctrees-doctest" \
    -D sphinx_gallery_conf.plot_gallery=0 docs "$scratch/docs-doctest"
