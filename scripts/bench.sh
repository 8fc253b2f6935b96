#!/usr/bin/env bash
# Sets everything up, builds, and prints the benchmark figures: the signal path
# against the literal loop and the gain floor (with ratios), the editor's open time
# and the tool's realtime factor; then the Python module's cost beside the C library,
# the VST3 through the framework's plug-in hosting beside the C library's call, and a
# catalogue on a Dask cluster beside the tool's own --jobs.
# Prints figures only; never fails on a time.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
echo "SIMD flags: $(grep -m1 flags /proc/cpuinfo | tr ' ' '\n' | grep -E '^(sse2|sse4_2|avx|avx2|fma|avx512f)$' | tr '\n' ' ')"
# Repetitions of different benchmarks run interleaved in random order, so a burst of
# load elsewhere on the machine spreads over every path instead of hitting one.
"$build_dir/bench/PlumpifierBenchmarks" --benchmark_color=false --benchmark_enable_random_interleaving=true "$@"
# The VST3 as a DAW hosts it: a program of its own (its framework is built to host).
host_bench="$build_dir/bench/PlumpifierHostBenchmarks_artefacts/Release/PlumpifierHostBenchmarks"
if [ -x "$host_bench" ]; then
    echo
    "$host_bench" --benchmark_color=false --benchmark_enable_random_interleaving=true
fi
# The Python module beside the C library, in Debian's interpreter (NumPy is its package).
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import numpy" 2>/dev/null; then
    echo
    PYTHONPATH="$build_dir/python" /usr/bin/python3 "$here/bench/python-bench.py"
fi
# A catalogue on a Dask cluster of two local workers, against the tool's --jobs 2.
if /usr/bin/python3 -c "import distributed, numpy" 2>/dev/null; then
    echo
    PYTHONPATH="$build_dir/python" /usr/bin/python3 "$here/bench/dask-bench.py"
fi
