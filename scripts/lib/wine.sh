# Sourced by the scripts that run Windows programs under Wine: installs Wine when missing and
# chooses the loader this machine can run.
#
# Some machines of this kind run no 32-bit Linux program: there the 32-bit Wine loader (what
# /usr/bin/wine, wineboot and reg start) fails with "Exec format error" while the 64-bit one
# works. aggiorna_wine_setup finds out once (or takes AGGIORNA_WINE_BITS=32|64 as given) and
# exports AGGIORNA_WINE_BITS. On the 64-bit path it puts a folder first in PATH whose wine,
# wineboot and wineserver start the 64-bit loader and server, so that every later command (CTest's
# emulator, the end-to-end driver) makes win64 prefixes and runs 64-bit programs only.

# shellcheck source=packages.sh
. "$(dirname "${BASH_SOURCE[0]}")/packages.sh"

# Succeeds when this machine's kernel refuses 32-bit programs. Asked before Wine is installed:
# the program is a 32-bit ELF of 93 bytes that only exits (exit(0) through int 0x80), refused
# with "Exec format error" where the kernel runs no 32-bit program. Anything else (it runs, or
# cannot be written or started here) counts as a machine that may run them.
aggiorna_kernel_refuses_32bit() {
  local probe said
  probe=$(mktemp "${TMPDIR:-/tmp}/aggiorna-elf32.XXXXXX") || return 1
  # ELF header: 32-bit, little-endian, an executable for the i386, entry 0x08048054, one program header
  printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\002\000\003\000\001\000\000\000' >"$probe"
  printf '\124\200\004\010\064\000\000\000\000\000\000\000\000\000\000\000\064\000\040\000\001\000' >>"$probe"
  printf '\000\000\000\000\000\000' >>"$probe"
  # The one segment: the whole file at 0x08048000, 93 bytes, readable and executable
  printf '\001\000\000\000\000\000\000\000\000\200\004\010\000\200\004\010\135\000\000\000' >>"$probe"
  printf '\135\000\000\000\005\000\000\000\000\020\000\000' >>"$probe"
  # mov eax, 1; xor ebx, ebx; int 0x80
  printf '\270\001\000\000\000\061\333\315\200' >>"$probe"
  chmod +x "$probe"
  said=$("$probe" 2>&1)
  rm -f "$probe"
  case "$said" in *"Exec format error"*) return 0 ;; *) return 1 ;; esac
}

# The Wine path of the test command, chosen before Wine is installed (a machine whose kernel runs
# no 32-bit program gets no 32-bit Wine): AGGIORNA_WINE_BITS as given, else 64 where the kernel
# refuses 32-bit programs and 32 where it runs them. Exported.
aggiorna_wine_bits_before_install() {
  if [ -z "${AGGIORNA_WINE_BITS:-}" ]; then
    if aggiorna_kernel_refuses_32bit; then AGGIORNA_WINE_BITS=64; else AGGIORNA_WINE_BITS=32; fi
  fi
  export AGGIORNA_WINE_BITS
}

# Sets aggiorna_wine_package_list to the packages of Wine and MinGW-w64 that the Windows steps need,
# after adding the i386 architecture where Wine's 32-bit half can run. Installs nothing, so that
# scripts/install-deps installs them with the others in one apt-get call.
aggiorna_wine_packages() {
  # Wine's 32-bit half comes from the i386 architecture: a hundred packages, which a machine whose
  # kernel runs no 32-bit program could not use (Wine's 64-bit half runs alone).
  local half32=()
  if ! aggiorna_kernel_refuses_32bit; then
    half32=(wine32:i386)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      local sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
      $sudo dpkg --add-architecture i386
      aggiorna_apt_lists_stale=1
    fi
  fi
  aggiorna_wine_package_list=(wine wine64 "${half32[@]}" xvfb "${aggiorna_mingw_packages[@]}")
}

aggiorna_wine_install() {
  aggiorna_wine_packages && aggiorna_install_packages "${aggiorna_wine_package_list[@]}"
}

# Prints 32 when this machine runs the 32-bit Wine loader, else 64.
aggiorna_wine_probe() {
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then echo 32; else echo 64; fi
}

# aggiorna_wine_shim NAME COMMAND: $AGGIORNA_WINE64_SHIMS/NAME, a script that execs COMMAND.
aggiorna_wine_shim() {
  local file=$AGGIORNA_WINE64_SHIMS/$1 text
  text=$(printf '#!/bin/sh\nexec %s' "$2")
  [ -x "$file" ] && [ "$(cat "$file")" = "$text" ] && return 0
  printf '%s\n' "$text" >"$file.$$" && chmod +x "$file.$$" && mv -f "$file.$$" "$file"
}

aggiorna_wine_setup() {
  aggiorna_wine_install || return 1
  case "${AGGIORNA_WINE_BITS:-}" in
    32|64) ;;
    "") AGGIORNA_WINE_BITS=$(aggiorna_wine_probe) ;;
    *) echo "AGGIORNA_WINE_BITS must be 32 or 64, not '$AGGIORNA_WINE_BITS'"; return 1 ;;
  esac
  export AGGIORNA_WINE_BITS
  if [ "$AGGIORNA_WINE_BITS" = 64 ]; then
    AGGIORNA_WINE64_SHIMS=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/wine64-shims
    mkdir -p "$AGGIORNA_WINE64_SHIMS"
    # Other scripts of the test command may be running these shims: each is written once, whole,
    # and put in place by a rename, never rewritten where it runs.
    aggiorna_wine_shim wine '/usr/lib/wine/wine64 "$@"'
    aggiorna_wine_shim wineboot '/usr/lib/wine/wine64 wineboot "$@"'
    aggiorna_wine_shim wineserver '/usr/lib/wine/wineserver64 "$@"'
    case ":$PATH:" in *":$AGGIORNA_WINE64_SHIMS:"*) ;; *) PATH="$AGGIORNA_WINE64_SHIMS:$PATH" ;; esac
    export PATH
    export WINELOADER=/usr/lib/wine/wine64 WINESERVER=/usr/lib/wine/wineserver64
  fi
}

# The line that says what the 64-bit path leaves out; it counts neither as passed nor as failed.
aggiorna_wine_not_run_line() {
  if [ "${AGGIORNA_WINE_BITS:-}" = 64 ]; then
    if [ "$(aggiorna_wine_probe)" = 32 ]; then
      echo "NOT RUN: the 32-bit program was not run: AGGIORNA_WINE_BITS=64 forces the 64-bit path; the Windows tests ran on the 64-bit build"
    else
      echo "NOT RUN: the 32-bit program was not run: this machine runs no 32-bit program; the Windows tests ran on the 64-bit build"
    fi
  fi
}
