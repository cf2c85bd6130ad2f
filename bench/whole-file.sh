#!/usr/bin/env bash
# Whole-file benchmark through veilbrook-headless. Usage: bench/whole-file.sh BUILD_DIR [options]
# BUILD_DIR is a release build; options go to veilbrook_whole_file_bench (--remove-cache, sizes).
# Inputs are generated once into /dev/shm/veilbrook-bench-cache and kept for later runs.
set -euo pipefail
build_dir=${1:?usage: bench/whole-file.sh BUILD_DIR [--remove-cache] [--size-mib N]}
shift
exec "$build_dir/tools/veilbrook_whole_file_bench" --headless "$build_dir/tools/veilbrook-headless" "$@"
