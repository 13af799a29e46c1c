#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing
# (with the argument "build": only those the build needs).
# As root it runs apt-get; otherwise it names what to install and fails.
set -euo pipefail

# What configuring and building need (every find_package and pkg_check_modules of the
# tree), then what only the tests use.  "setup.sh build" installs the first list alone:
# the main job's first start waits for no test tool.
build_packages=(
  g++ cmake make pkg-config     # both platforms are built with the host g++ (-m16 for DOS)
  libgtest-dev                  # unit and emulated tests (found at configure time)
  libunicorn-dev                # dosrun: the x86 emulator
  libsqlite3-dev                # the keyed-file benchmark's reference
  libncurses-dev                # the Linux authmaint's terminal
)
test_packages=(
  dosbox                        # peer runs in a real DOS emulator
  tmux                          # a person's view of the Linux authmaint in tests
  util-linux                    # unshare: DOSBox runs without network reach
  lintian                       # the Debian package's check (cpack -G DEB)
  groff-base man-db             # the manual pages' test renders them (groff, lexgrog)
)
packages=("${build_packages[@]}")
[ "${1:-}" = build ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
