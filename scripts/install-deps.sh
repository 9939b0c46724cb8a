#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need, when they are missing.
# Idempotent and non-interactive. Usage: scripts/install-deps.sh [build|test|bench]
#   build  what the server needs to build and run (default)
#   test   build + what the test suite needs (Firebird server, curl, Chromium, clang for the fuzzer,
#          goaccess to check that log analysers read the access log)
#   bench  test + the peer servers and load generator of bench/
set -euo pipefail
what="${1:-build}"

build_pkgs=(build-essential cmake pkg-config
  libboost1.81-dev libssl-dev liblua5.1-0-dev libsqlite3-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev firebird-dev libfbclient2 libfmt-dev
  libgtest-dev media-types libnghttp2-dev)
test_pkgs=(curl nghttp2-client openssl valgrind sqlite3 clang libclang-rt-14-dev chromium
  firebird3.0-server firebird3.0-utils goaccess)
bench_pkgs=(python3 wrk nginx-light lighttpd php8.2-cli php8.2-sqlite3 libnginx-mod-http-lua cmark-gfm strace
  linux-perf)

pkgs=("${build_pkgs[@]}")
case "$what" in
  build) ;;
  test) pkgs+=("${test_pkgs[@]}") ;;
  bench) pkgs+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: $0 [build|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
# Boost 1.81 conflicts with the 1.74 development packages (README says so too).
if dpkg-query -W -f='${Status}' libboost1.74-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "Removing libboost1.74-dev: the Boost 1.81 headers this build needs conflict with it"
  apt-get remove -y -o DPkg::Lock::Timeout=300 libboost1.74-dev || true
fi
# The Firebird server asks for SYSDBA's password on its first install.
if printf '%s\n' "${missing[@]}" | grep -q '^firebird3.0-server$'; then
  echo "firebird3.0-server shared/firebird/sysdba_password/first_install password ${BREVANT_FB_PASSWORD:-quillwork}" \
    | debconf-set-selections
fi
echo "Installing: ${missing[*]}"
apt-get update -o DPkg::Lock::Timeout=300 >/dev/null
apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
