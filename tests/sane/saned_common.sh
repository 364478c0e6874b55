# saned_common.sh: saned on 127.0.0.1 for the network tests (source it).
#   saned_configure WORK          server and client configuration folders
#   saned_start WORK ENV... -- SANED_OPTIONS...
#                                 saned serving the backend on a free port,
#                                 ready for its first client; sets saned_pid
#                                 and port. ENV are VAR=value words for the
#                                 daemon (the simulator's settings).
# Needs backend, libdir, sim and runtime set, and testtime.sh sourced.

saned_configure() {
  mkdir -p "$1/server" "$1/client"
  echo savrin >"$1/server/dll.conf"
  echo 127.0.0.1 >"$1/server/saned.conf"
  echo net >"$1/client/dll.conf"
  printf 'connect_timeout = %s\n127.0.0.1\n' "$(testtime_seconds 10)" >"$1/client/net.conf"
}

saned_start() {
  local work=$1; shift
  local env=()
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  saned_pid=
  # A free port: saned binds a random unused one or says it cannot, then the
  # next is tried. It is ready when it says so (a probing connection would be
  # its client).
  local attempt
  for attempt in $(seq 10); do
    port=$((20000 + RANDOM % 40000))
    (cd "$work/server" && exec env SANE_CONFIG_DIR="$work/server" LD_LIBRARY_PATH="$backend:$libdir" \
       LD_PRELOAD="${runtime:+$runtime:}$sim" "${env[@]}" \
       timeout "$(testtime_seconds 120)" saned -l -b 127.0.0.1 -p "$port" -e "$@") >"$work/saned.log" 2>&1 &
    saned_pid=$!
    # Ready, or ended (the port was taken): either ends the wait.
    testtime_wait_for 10 saned_settled "$work" && grep -q "waiting for control connection" "$work/saned.log" && return 0
    kill "$saned_pid" 2>/dev/null
    wait "$saned_pid" 2>/dev/null
    saned_pid=
  done
  return 1
}

saned_settled() { grep -q "waiting for control connection" "$1/saned.log" || ! kill -0 "$saned_pid" 2>/dev/null; }

# scanimage through the net backend, from the folder `got` of WORK, with a
# time limit.
saned_client() {
  local work=$1; shift
  (cd "$work/got" && SANE_CONFIG_DIR="$work/client" SAVRIN_TEST_SANE_PORT="$port" LD_PRELOAD="${runtime:+$runtime:}$shim" \
     exec timeout "$(testtime_seconds 120)" scanimage -d net:127.0.0.1:savrin:usb "$@")
}
