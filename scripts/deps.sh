# Sourced by scripts/demo.sh, scripts/test-all.sh and .ci/run: the Debian
# packages each needs, and a function that installs the missing ones.
#   tkdrv_packages_build   the library, tkhost and the simulator (demo.sh)
#   tkdrv_packages_test    + the tests, benchmarks and packaging stage, and the MQTT
#                          bridge tkmqtt with its broker tests
#   tkdrv_packages_extra   + the fuzz targets (clang) and the Windows DLL under Wine
tkdrv_packages_build=(cmake ninja-build g++ pkg-config libedit-dev libncurses-dev)
tkdrv_packages_test=("${tkdrv_packages_build[@]}" libgtest-dev libgmock-dev libbenchmark-dev dpkg-dev make tmux
  file libmosquitto-dev nlohmann-json3-dev mosquitto mosquitto-clients openssl)
tkdrv_packages_extra=(clang libclang-rt-14-dev g++-mingw-w64-i686 wine wine32:i386 fonts-wine xvfb)

# tkdrv_install PACKAGE...: installs the packages that are missing, with
# apt-get as root or through sudo. Returns 1 (after printing the command) when
# neither is possible.
tkdrv_install() {
  local missing=() p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  local run=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "missing Debian packages: ${missing[*]}" >&2
      echo "as root: apt-get install ${missing[*]}" >&2
      return 1
    fi
    run=(sudo)
  fi
  echo "== installing ${missing[*]}"
  # Wine runs the 32-bit Windows DLL: it needs the i386 architecture.
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${run[@]}" dpkg --add-architecture i386
  fi
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${run[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
