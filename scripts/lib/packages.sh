# Sourced by the scripts that install what they need: Debian packages, through apt-get (as root,
# or with sudo).

# Installs those of the given packages that are missing. Prints which it installs, or that it
# could not (then returns 1).
aggiorna_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "== installing: ${missing[*]}"
  local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  # The package lists are brought up to date once per run: again only when they are over an hour
  # old, when an architecture was added (aggiorna_apt_lists_stale), or when an install from them fails.
  local stamp=${TMPDIR:-/tmp}/aggiorna-apt-lists-updated fresh=
  [ -z "${aggiorna_apt_lists_stale:-}" ] && [ -n "$(find "$stamp" -mmin -60 2>/dev/null)" ] && fresh=1
  {
    { [ -n "$fresh" ] &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    } || {
      $sudo apt-get update -qq && touch "$stamp" &&
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    }
  } >/dev/null || { echo "cannot install ${missing[*]}"; return 1; }
  aggiorna_apt_lists_stale=
}

# MinGW-w64's compilers, the posix-thread variant that the toolchain files name (cmake/toolchain-*),
# and its binutils. Not the metapackages g++-mingw-w64-i686 and -x86-64: they bring the win32-thread
# variant too, a hundred megabytes that no build uses.
aggiorna_mingw_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64)

# clang and its libFuzzer runtime (tests/fuzz), when missing.
aggiorna_fuzz_runtime_present() {
  clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null | grep -q / &&
    [ -e "$(clang++ -print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a" ] ||
    compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}
aggiorna_fuzz_ready() {
  command -v clang++ >/dev/null && aggiorna_fuzz_runtime_present
}
# Prints the packages to install for it: clang, where clang++ is missing or has no runtime.
aggiorna_fuzz_packages() {
  aggiorna_fuzz_ready || echo clang
}
aggiorna_fuzz_install() {
  aggiorna_fuzz_ready && return 0
  aggiorna_install_packages clang || return 1
  aggiorna_fuzz_runtime_present && return 0
  # Where clang's package does not bring the runtime: its own package, of clang's version.
  local version
  version=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  aggiorna_install_packages "libclang-rt-$version-dev"
}
