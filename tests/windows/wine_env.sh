# Sourced by test.sh: a throw-away wine environment for the Windows test stage.
#
#   qel_wine_start <work folder> [win32|win64]
#                                  exports WINEPREFIX (a fresh prefix under the folder,
#                                  32-bit unless win64 is asked for), WINEARCH, WINEDEBUG=-all
#                                  and, where needed, QEL_WINE_PRELOAD, and starts this
#                                  prefix's own wineserver
#   qel_wine_stop                  ends what qel_wine_start and the tests started, and
#                                  removes the prefix
#
# The 32-bit DLLs' tests run in a 32-bit prefix (wine32), the 64-bit DLLs' in a 64-bit one
# (wine64, a 64-bit Linux program that runs natively on any x86-64 machine).
#
# wine32 is a 32-bit Linux program. On x86-64 kernels that cannot start 32-bit programs
# (some virtual machines run without the 32-bit system call layer), it runs under
# qemu-i386 user emulation instead: setup.sh registers i386 programs with binfmt_misc to
# start through qemu-i386-static (machine set-up, as root), and here a small preload
# (qemu_mmap_shim.c, built into the work folder) mends the one memory-mapping flag that
# wine needs and qemu 7.2 does not honour. Nothing here changes the machine. No display is
# needed: a message box returns at once.

qel_wine_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
qel_wineserver_pid=""

qel_wine_can_run() {
  /usr/lib/wine/wine --version >/dev/null 2>&1
}

qel_wine_registered_for_qemu() {
  grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null
}

# True while process $1 runs (a finished child that is not reaped yet counts as ended).
qel_wine_alive() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# Starts this prefix's wineserver, in the foreground of a background job so that its
# process id is known, and waits until it takes connections (it moves into its server
# folder and opens "socket" there): a wine program started earlier would start a server
# of its own.
qel_wine_start_server() {
  qel_wineserver_pid=""
  wineserver --foreground --persistent >/dev/null 2>&1 &
  qel_wineserver_pid=$!
  local tick
  for tick in $(seq 600); do
    if [ -S "/proc/$qel_wineserver_pid/cwd/socket" ]; then return 0; fi
    qel_wine_alive "$qel_wineserver_pid" || break
    sleep 0.1
  done
  echo "wineserver did not start" >&2
  return 1
}

qel_wine_start() {
  local work="$1" arch="${2:-win32}"
  case "$arch" in
    win32 | win64) ;;
    *) echo "qel_wine_start: unknown prefix kind '$arch' (win32 or win64)" >&2; return 1 ;;
  esac
  mkdir -p "$work"
  export WINEARCH="$arch"
  export WINEDEBUG=-all
  # No .NET or HTML engine to install and no desktop menu entries: the tests need none.
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  export WINEPREFIX
  WINEPREFIX="$(mktemp -d "$work/wineprefix.XXXXXX")"
  unset QEL_WINE_PRELOAD
  if [ "$arch" = win64 ]; then
    # wine64 is an x86-64 program: it runs natively wherever this machine's own programs do.
    if ! /usr/lib/wine/wine64 --version >/dev/null 2>&1; then
      echo "wine64 does not start (package wine64)" >&2
      return 1
    fi
  else
    # With i386 programs registered for qemu, wine runs under it (the shim is harmless
    # where the kernel could run them itself: it keeps the kernel's own meaning).
    if qel_wine_registered_for_qemu; then
      gcc -m32 -O2 -fPIC -shared -nostdlib -o "$work/qemu_mmap_shim.so" \
        "$qel_wine_dir/qemu_mmap_shim.c" || return 1
      export QEL_WINE_PRELOAD="$work/qemu_mmap_shim.so"
    elif ! qel_wine_can_run; then
      echo "wine cannot start: this kernel does not run 32-bit programs and i386 programs are not registered for qemu-i386 (run setup.sh as root or with sudo)" >&2
      return 1
    fi
    qel_wine_can_run || { echo "wine does not start" >&2; return 1; }
  fi
  # The first start of a new prefix takes a while (seconds natively, up to a minute under
  # emulation); do it here, not inside a test. The server then stays up until
  # qel_wine_stop, so that tests do not start their own. Under emulation the set-up has
  # been seen to stall now and then: it gets a time limit and two more tries in new prefixes.
  local try
  for try in 1 2 3; do
    qel_wine_start_server || return 1
    if timeout 150 "$qel_wine_dir/run_wine.sh" wineboot --init >/dev/null 2>&1; then
      return 0
    fi
    echo "wine prefix set-up did not finish (try $try)" >&2
    qel_wine_stop
    WINEPREFIX="$(mktemp -d "$work/wineprefix.XXXXXX")"
  done
  return 1
}

# Ends the processes of this run's prefix: its server, by the process id that
# qel_wine_start_server kept, and then any program that still carries this prefix (a
# folder made for this run alone) in its environment, which only this run's programs do:
# a stalled set-up can leave some whose server is gone already, and one may still start
# another. They are asked to end, then made to. The scan uses shell built-ins only, so
# that it starts no process of its own that would carry the prefix.
qel_wine_stop() {
  if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX" ]; then return 0; fi
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$qel_wineserver_pid" ]; then
    local tick
    for tick in $(seq 100); do
      qel_wine_alive "$qel_wineserver_pid" || break
      sleep 0.1
    done
    kill -s KILL "$qel_wineserver_pid" 2>/dev/null || true
    wait "$qel_wineserver_pid" 2>/dev/null || true
    qel_wineserver_pid=""
  fi
  local round proc pid entry left signal=TERM
  for round in 1 2 3 4; do
    left=""
    for proc in /proc/[0-9]*; do
      pid="${proc#/proc/}"
      [ "$pid" != "$$" ] && [ "$pid" != "$BASHPID" ] || continue
      # (A process may end meanwhile: its environment can no longer be read.)
      { while IFS= read -r -d '' entry; do
          if [ "$entry" = "WINEPREFIX=$WINEPREFIX" ]; then
            if kill -s "$signal" "$pid" 2>/dev/null; then left=1; fi
            break
          fi
        done <"$proc/environ"; } 2>/dev/null || true
    done
    [ -n "$left" ] || break
    signal=KILL
    sleep 1
  done
  rm -rf "$WINEPREFIX"
}
