#!/usr/bin/env bash
# Whole-file benchmark through veilbrook-headless. Usage: bench/whole-file.sh BUILD_DIR [options]
# BUILD_DIR is a release build; options go to veilbrook_whole_file_bench (--remove-cache, sizes,
# --threads N,N,... to run every workload once per thread count, passing --threads N to the runner).
# Inputs are generated once into /dev/shm/veilbrook-bench-cache and kept for later runs.
set -euo pipefail
build_dir=${1:?usage: bench/whole-file.sh BUILD_DIR [--remove-cache] [--size-mib N] [--threads N,N,...]}
shift
exec "$build_dir/tools/veilbrook_whole_file_bench" --headless "$build_dir/tools/veilbrook-headless" "$@"
