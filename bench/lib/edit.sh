# shellcheck shell=bash
# Helpers for the benchmarks that go through a whole edit as the service's
# page starts it: a sandbox file server, the agent with a private session
# bus and an unlocked keyring for its token store, the OAuth hand-over, and
# a stand-in application that notes when it was started. Sourced after
# lib/common.sh, never run.
#
# After edit_setup WORK (WORK a folder of bench_tmpdir's) a benchmark has:
#   SANDBOX_PORT   the sandbox's port (it signs acme.localhost's statement)
#   ORIGIN         https://acme.localhost:SANDBOX_PORT, the page's origin
#   EDIT_HOME      the agent's HOME
#   OPENED_LOG     where the stand-in application writes one line per start:
#                  "<seconds since the epoch, microseconds> <path>"
# and, once edit_start_agent has run, AGENT_PID.

EDIT_USER=alice
EDIT_TOKEN=token-alice
EDIT_AUTH="Authorization: OAUTH oauth_token=$EDIT_TOKEN,oauth_version=2.0"

# edit_setup WORK : the sandbox on a free port and the agent's HOME with its
# config.txt (the development CA, the stand-in application).
edit_setup() {
    local work=$1
    SANDBOX_BIN=${TANDRIL_SANDBOX_BIN:-$BENCH_ROOT/build/tandril-sandbox}
    [[ -x "$SANDBOX_BIN" ]] || die "no sandbox binary at $SANDBOX_BIN (build it, or set TANDRIL_SANDBOX_BIN)"
    mkdir -p "$work/sandbox" "$work/run"
    chmod 0700 "$work/run"
    EDIT_HOME="$work/home"
    mkdir -m 0700 "$EDIT_HOME" "$EDIT_HOME/BroldaTandril"
    OPENED_LOG="$work/opened.log"
    : >"$OPENED_LOG"
    # The application the agent starts instead of the desktop's opener: it
    # writes the moment it runs (bash's clock, read as its first step) and
    # the path it was given, and exits. The file is then not open, so the
    # agent never locks it and the next edit of the same file is not busy.
    cat >"$EDIT_HOME/BroldaTandril/config.txt" <<CONF
ca_bundle = $BENCH_CA
open_command = /bin/bash -c 'printf "%s %s\\\\n" "\$EPOCHREALTIME" "\$1" >>"$OPENED_LOG"' stand-in {path}
CONF

    "$SANDBOX_BIN" --port 0 --port-file "$work/sandbox.port" --data "$work/sandbox" \
        --devkit "$BENCH_DEVKIT" --host acme.localhost --token "$EDIT_USER:$EDIT_TOKEN" --quiet \
        >"$work/sandbox.out" 2>"$work/sandbox.err" &
    local pid=$!
    track_pid "$pid"
    SANDBOX_PORT=
    for _ in $(seq 200); do
        SANDBOX_PORT=$(head -n1 "$work/sandbox.port" 2>/dev/null || true)
        [[ -n "$SANDBOX_PORT" ]] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    [[ -n "$SANDBOX_PORT" ]] || die "the sandbox did not start: $(cat "$work/sandbox.err")"
    ORIGIN="https://acme.localhost:$SANDBOX_PORT"
    curl -sf --cacert "$BENCH_CA" "$ORIGIN/_sandbox/health" >/dev/null ||
        die "the sandbox does not answer: $(cat "$work/sandbox.err")"
    progress "sandbox (pid $pid) on port $SANDBOX_PORT"
}

# edit_seed CLOUD_PATH FILE : FILE becomes a new version of CLOUD_PATH on the
# sandbox (the admin API streams it to disk).
edit_seed() {
    curl -sS -f --cacert "$BENCH_CA" -X PUT -T "$2" -H 'Content-Type: application/octet-stream' \
        -o /dev/null "$ORIGIN/_sandbox/files$1" || die "seeding $1 failed"
}

# edit_start_agent WORK : the agent with a private session bus and an
# unlocked keyring (its token store needs one), answering `version`.
edit_start_agent() {
    local work=$1
    wait_port_free "$BENCH_PORT"
    (umask 077 && head -c 24 /dev/urandom | base64 >"$work/keyring-password")
    # The keyring daemon runs in the foreground, so that it ends with the
    # session and its pid is known: a daemon that forked away would outlive
    # the benchmark, holding whatever it inherited (a flock on the port's
    # lock file, say). The shell then leaves its own pid (the agent's, after
    # exec), so that the agent is stopped on any exit: killing
    # dbus-run-session would leave it running, holding the port.
    HOME="$EDIT_HOME" XDG_RUNTIME_DIR="$work/run" PWFILE="$work/keyring-password" \
        PIDFILE="$work/agent.pid" KEYRINGPID="$work/keyring.pid" TANDRIL_DEV_STATEMENT_PORT=$SANDBOX_PORT \
        dbus-run-session -- sh -c '
            printf %s "$(cat "$PWFILE")" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
            echo $! >"$KEYRINGPID"
            i=0
            while [ ! -S "$XDG_RUNTIME_DIR/keyring/control" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
            echo $$ >"$PIDFILE"
            exec "$0"' "$TANDRIL_BIN" >>"$EDIT_HOME/agent-console.log" 2>&1 &
    track_pid $!
    for _ in $(seq 300); do
        [[ -s "$work/agent.pid" ]] && break
        sleep 0.05
    done
    [[ -s "$work/keyring.pid" ]] && track_pid "$(cat "$work/keyring.pid")"
    [[ -s "$work/agent.pid" ]] || die "the agent's session did not start: $(tail -n 5 "$EDIT_HOME/agent-console.log")"
    AGENT_PID=$(cat "$work/agent.pid")
    track_pid "$AGENT_PID"
    for _ in $(seq 200); do
        version_ok && break
        kill -0 "$AGENT_PID" 2>/dev/null || break
        sleep 0.05
    done
    version_ok || die "the agent did not answer: $(tail -n 5 "$EDIT_HOME/agent-console.log")"
    local owner
    owner=$(listener_pid "$BENCH_PORT")
    [[ -z "$owner" || "$owner" == "$AGENT_PID" ]] ||
        die "port $BENCH_PORT answers, but from pid $owner, not the agent started here ($AGENT_PID)"
    progress "agent pid $AGENT_PID"
}

# agent_logs : the last lines of the agent's logs, for an error message.
agent_logs() {
    local f
    for f in "$EDIT_HOME/agent-console.log" $(find "$EDIT_HOME" -name '*.log' ! -name agent-console.log 2>/dev/null); do
        [[ -s "$f" ]] && printf '\n--- %s:\n%s' "${f#"$EDIT_HOME"/}" "$(tail -n 8 "$f")"
    done
    return 0
}

# edit_body CLOUD_PATH : the `edit` body the page sends for CLOUD_PATH.
edit_body() {
    printf '{"cfs_url": "%s", "fs_path": "%s", "user": "%s", "type": "cfs"}' "$ORIGIN" "$1" "$EDIT_USER"
}

# edit_request CLOUD_PATH : POST `edit` as the page does (its signed Origin,
# a JSON body) through a new curl; prints the answer.
edit_request() {
    curl -sS --max-time 600 --cacert "$BENCH_CA" -H "Origin: $ORIGIN" -H 'Content-Type: application/json' \
        --data-binary "$(edit_body "$1")" "https://$BENCH_HOST:$BENCH_PORT/tandril/edit"
}

# edit_authorise CLOUD_PATH : the first edit answers that a token is needed;
# hand the token over as the browser does after the user's consent, and
# check that the next edit goes through. Also makes the agent fetch and
# verify the page's statement, so that timed requests meet its cache.
edit_authorise() {
    local first device second
    first=$(edit_request "$1")
    device=$(grep -o '"device_id": *"[0-9a-f-]*"' <<<"$first" | grep -o '[0-9a-f-]\{36\}') ||
        die "no device identity in the first edit's answer: $first$(agent_logs)"
    curl -sS -o /dev/null --cacert "$BENCH_CA" \
        "https://$BENCH_HOST:$BENCH_PORT/tandril/oauth?access_token=$EDIT_TOKEN&device_id=$device&redirect_url=/" ||
        die "the OAuth hand-over failed"
    second=$(edit_request "$1")
    grep -q '"status": *"success"' <<<"$second" || die "the edit after the hand-over failed: $second$(agent_logs)"
}

# opened_count : lines the stand-in application has written.
opened_count() { wc -l <"$OPENED_LOG"; }

# wait_opened N SECONDS : wait until the stand-in has written N lines; print
# the Nth ("<time> <path>").
wait_opened() {
    local n=$1 limit=$2 i
    for ((i = 0; i < limit * 200; i++)); do
        if (($(opened_count) >= n)); then
            sed -n "${n}p" "$OPENED_LOG"
            return 0
        fi
        sleep 0.005
    done
    die "the stand-in application was not started within ${limit}s$(agent_logs)"
}

# edit_stop_agent : SIGTERM, wait for the agent to be gone (it runs under
# dbus-run-session, not as a child of the benchmark).
edit_stop_agent() {
    [[ -n "${AGENT_PID:-}" ]] || return 0
    kill -TERM "$AGENT_PID" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$AGENT_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$AGENT_PID" 2>/dev/null && progress "warning: the agent is still running 10 s after SIGTERM"
    AGENT_PID=
    return 0
}
