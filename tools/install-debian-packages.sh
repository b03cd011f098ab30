#!/usr/bin/env bash
# Installs the Debian packages a build needs, those of them that are missing, so that README's
# commands work on a bare Debian machine. Without root it uses sudo, and does nothing when all is
# there already.
#
#   tools/install-debian-packages.sh build   # the library, its tests' frameworks, the suite
#   tools/install-debian-packages.sh tests   # build + the optional parts (MPI, HDF5, Python)
#   tools/install-debian-packages.sh ci      # tests + what CI adds (clang, valgrind, docs, pip)
set -euo pipefail

build=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
tests=(libopenmpi-dev openmpi-bin libhdf5-dev hdf5-tools
    pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest python3-matplotlib
    python3-tqdm python3-h5py python3-pandas python3-xarray python3-netcdf4 python3-distributed
    python3-mpi4py)
ci=(clang valgrind python3-emcee python3-setuptools python3-wheel python3-venv python3-pip
    doxygen python3-sphinx python3-sphinx-rtd-theme python3-breathe python3-myst-parser)

case "${1:-}" in
build) wanted=("${build[@]}") ;;
tests) wanted=("${build[@]}" "${tests[@]}") ;;
ci) wanted=("${build[@]}" "${tests[@]}" "${ci[@]}") ;;
*)
    echo "usage: $0 build|tests|ci" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
((${#missing[@]})) || exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "ERROR: these Debian packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    }
    as_root=(sudo)
fi
echo "installing Debian packages: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
