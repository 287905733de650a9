# shellcheck shell=bash
# Shared helpers for the benchmarks in bench/. Sourced, never run.
#
# After `source lib/common.sh` a benchmark has:
#   BENCH_ROOT     the repository root
#   TANDRIL_BIN    the agent binary (default build/tandril)
#   BENCH_CA       the development CA that signs the agent's certificate
#   BENCH_DEVKIT   the development trust kit folder
# and the functions below. Every process started through them and every
# temp folder made through them is ended/removed on exit.

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BENCH_LIB="$BENCH_ROOT/bench/lib"
BENCH_NAME=$(basename "$0")
BENCH_DEVKIT="$BENCH_ROOT/build/devkit"
BENCH_CA="$BENCH_DEVKIT/ca.pem"
BENCH_HOST=tandril.localhost
BENCH_PORT=9404
BENCH_VERSION_URL="https://$BENCH_HOST:$BENCH_PORT/tandril/version"
# How long to wait for another program to free the agent's port.
BENCH_PORT_WAIT_S=${TANDRIL_BENCH_PORT_WAIT:-300}

_bench_pids=()
_bench_dirs=()

progress() { echo "[$BENCH_NAME] $*" >&2; }
die() {
    echo "[$BENCH_NAME] error: $*" >&2
    exit 1
}

# Exit status that tells run-all "skipped, not failed".
BENCH_SKIP=77

# need_tool TOOL... : skip the benchmark (status 77) when one is missing.
need_tool() {
    local t
    for t in "$@"; do
        if ! command -v "$t" >/dev/null 2>&1; then
            echo "[$BENCH_NAME] skipped: needs '$t', which is not installed" >&2
            exit "$BENCH_SKIP"
        fi
    done
}

_bench_cleanup() {
    local status=$?
    local pid i
    for ((i = ${#_bench_pids[@]} - 1; i >= 0; i--)); do
        pid=${_bench_pids[i]}
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
        fi
    done
    for pid in "${_bench_pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
        wait "$pid" 2>/dev/null || true
    done
    local mark p
    for mark in "${_bench_env_marks[@]}"; do
        for p in /proc/[0-9]*; do
            p=${p#/proc/}
            [[ "$p" != "$$" ]] || continue
            if grep -qzxF -- "$mark" "/proc/$p/environ" 2>/dev/null; then
                kill -TERM "$p" 2>/dev/null || true
            fi
        done
    done
    local d
    for d in "${_bench_dirs[@]}"; do
        [[ -n "$d" && -d "$d" ]] && rm -rf "$d"
    done
    exit "$status"
}
trap _bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# track_pid PID : end PID on exit.
track_pid() { _bench_pids+=("$1"); }

# track_env NAME=VALUE : on exit, end every process whose environment holds
# exactly this entry (a value unique to this run, such as its temp folder):
# for daemons that leave the process that started them, like the keyring
# daemon, which would otherwise live on holding what it inherited (a lock
# file taken around the benchmark, for one).
_bench_env_marks=()
track_env() { _bench_env_marks+=("$1"); }

# bench_tmpdir VAR : make a temp folder removed on exit, name in VAR.
bench_tmpdir() {
    local d
    d=$(mktemp -d "${TMPDIR:-/tmp}/tandril-bench.XXXXXX")
    _bench_dirs+=("$d")
    printf -v "$1" '%s' "$d"
}

# --- figures -----------------------------------------------------------------

# bench_line NAME VALUE UNIT [ANCHOR] : the one line a figure is printed as.
bench_line() {
    local name=$1 value=$2 unit=$3 anchor=${4:-}
    if [[ -n "$anchor" ]]; then
        local ratio
        ratio=$(awk -v v="$value" -v a="$anchor" 'BEGIN { if (a + 0 == 0) print "inf"; else printf "%.2f", v / a }')
        echo "BENCH $name value=$value$unit anchor=$anchor$unit ratio=$ratio"
    else
        echo "BENCH $name value=$value$unit"
    fi
}

# A sample of no numbers has no median: printf with no arguments still
# prints one empty line, which awk would take for a value and a caller would
# divide by. The helpers below skip blank lines and fail on an empty sample
# (status 1 and a message); call them as `m=$(median ...)` so that `set -e`
# stops the benchmark there, never inside an argument.

# median NUMBER... : the median (mean of the middle two for an even count).
median() {
    printf '%s\n' "$@" | sort -g | awk -v who="$BENCH_NAME" '
        NF { v[++n] = $1 }
        END {
            if (n == 0) { print "[" who "] error: median of an empty sample" > "/dev/stderr"; exit 1 }
            if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2
        }'
}

# spread NUMBER... : "min A, Q1 B, median M, Q3 C, max D (n=N)", two
# decimals; quartiles interpolated between the sorted values, the median as
# median() gives it.
spread() {
    printf '%s\n' "$@" | sort -g | awk -v who="$BENCH_NAME" '
        function q(p,   h, lo) { h = (n - 1) * p + 1; lo = int(h); return v[lo] + (h - lo) * (v[lo + 1] - v[lo]) }
        NF { v[++n] = $1 }
        END {
            if (n == 0) { print "[" who "] error: spread of an empty sample" > "/dev/stderr"; exit 1 }
            v[n + 1] = v[n]
            printf "min %.2f, Q1 %.2f, median %.2f, Q3 %.2f, max %.2f (n=%d)\n", v[1], q(0.25), q(0.5), q(0.75), v[n], n
        }'
}

# --- the agent ---------------------------------------------------------------

TANDRIL_BIN=${TANDRIL_BIN:-$BENCH_ROOT/build/tandril}

# bench_setup : check the binary, make the dev kit when it is missing.
bench_setup() {
    need_tool curl ss
    [[ -x "$TANDRIL_BIN" ]] || die "no agent binary at $TANDRIL_BIN (build it, or set TANDRIL_BIN)"
    "$BENCH_ROOT/scripts/devkit" "$BENCH_DEVKIT"
    [[ -s "$BENCH_CA" ]] || die "no development CA at $BENCH_CA"
}

# port_busy PORT : true when something listens on 127.0.0.1:PORT (or any address).
port_busy() {
    [[ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]]
}

# listener_pid PORT : the pid listening on PORT, empty if none or unknown.
listener_pid() {
    ss -Hltnp "sport = :$1" 2>/dev/null | grep -o 'pid=[0-9]*' | head -n1 | cut -d= -f2
}

# wait_port_free PORT : wait for another program to give the port up.
wait_port_free() {
    local port=$1 waited=0
    while port_busy "$port"; do
        if ((waited == 0)); then
            progress "port $port is busy (pid $(listener_pid "$port")); waiting up to ${BENCH_PORT_WAIT_S}s"
        fi
        if ((waited >= BENCH_PORT_WAIT_S * 2)); then
            die "port $port stayed busy for ${BENCH_PORT_WAIT_S}s"
        fi
        sleep 0.5
        waited=$((waited + 1))
    done
}

# version_ok : one `version` request to the agent answers 200.
version_ok() {
    curl -sS -o /dev/null --max-time 2 --cacert "$BENCH_CA" -w '%{http_code}' "$BENCH_VERSION_URL" 2>/dev/null |
        grep -qx 200
}

# start_agent HOME_DIR : start the agent with HOME_DIR, wait for its first
# answered `version`, set AGENT_PID. Retries when another program took the
# port between the check and the bind.
start_agent() {
    local home=$1 attempt
    for attempt in 1 2 3 4 5; do
        wait_port_free "$BENCH_PORT"
        HOME="$home" "$TANDRIL_BIN" >>"$home/agent-console.log" 2>&1 &
        AGENT_PID=$!
        track_pid "$AGENT_PID"
        local i
        for i in $(seq 200); do
            if ! kill -0 "$AGENT_PID" 2>/dev/null; then break; fi
            if version_ok; then
                local owner
                owner=$(listener_pid "$BENCH_PORT")
                if [[ -n "$owner" && "$owner" != "$AGENT_PID" ]]; then
                    die "port $BENCH_PORT answers, but from pid $owner, not the agent started here ($AGENT_PID)"
                fi
                return 0
            fi
            sleep 0.05
        done
        if kill -0 "$AGENT_PID" 2>/dev/null; then
            tail -n 20 "$home/agent-console.log" >&2 || true
            die "the agent (pid $AGENT_PID) did not answer version within 10s"
        fi
        local rc=0
        wait "$AGENT_PID" || rc=$?
        progress "the agent exited with status $rc before answering (attempt $attempt):"
        tail -n 5 "$home/agent-console.log" >&2 || true
        sleep 1
    done
    die "the agent could not be started"
}

# stop_agent : SIGTERM, wait, warn unless it exits 0.
stop_agent() {
    [[ -n "${AGENT_PID:-}" ]] || return 0
    kill -TERM "$AGENT_PID" 2>/dev/null || true
    local rc=0 i
    for i in $(seq 100); do
        kill -0 "$AGENT_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$AGENT_PID" 2>/dev/null; then
        progress "warning: the agent (pid $AGENT_PID) is still running 10s after SIGTERM; killing it"
        kill -KILL "$AGENT_PID" 2>/dev/null || true
    fi
    wait "$AGENT_PID" 2>/dev/null || rc=$?
    if ((rc != 0)); then
        progress "warning: the agent exited with status $rc after SIGTERM (expected 0)"
    fi
    AGENT_PID=
    return 0
}

# agent_log_count HOME_DIR TEXT : lines holding TEXT in the agent's logs
# under HOME_DIR.
agent_log_count() {
    find "$1" -type f -name '*.log*' ! -name 'agent-console.log' -exec cat {} + 2>/dev/null |
        grep -cF "$2" || true
}

# --- wrk ---------------------------------------------------------------------

# run_wrk VAR CONNECTIONS SECONDS URL [EXTRA wrk ARGS...] : run wrk with the
# report script (or the one WRK_SCRIPT names, e.g. lib/post.lua); VAR gets
# the line "WRK requests=... p50_us=..." it prints.
run_wrk() {
    local var=$1 conns=$2 secs=$3 url=$4
    shift 4
    local threads=${TANDRIL_BENCH_WRK_THREADS:-1}
    ((threads > conns)) && threads=$conns
    local out
    out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --timeout 5s -H "Host: $BENCH_HOST" \
        -s "${WRK_SCRIPT:-$BENCH_LIB/report.lua}" "$@" "$url" 2>&1) || {
        echo "$out" >&2
        die "wrk failed"
    }
    local line
    line=$(grep '^WRK ' <<<"$out" | tail -n1)
    [[ -n "$line" ]] || {
        echo "$out" >&2
        die "wrk printed no report"
    }
    printf -v "$var" '%s' "$line"
}

# wrk_field LINE KEY : one key=value of a report line.
wrk_field() { grep -o "\b$2=[0-9.]*" <<<"$1" | head -n1 | cut -d= -f2; }

# wrk_rps LINE : requests per second of a report line (failed ones included).
wrk_rps() { awk -v r="$(wrk_field "$1" requests)" -v d="$(wrk_field "$1" duration_us)" 'BEGIN { printf "%.0f", r / (d / 1e6) }'; }
# wrk_ms LINE KEY : a latency of a report line (p50_us, p99_us, max_us) in ms.
wrk_ms() { awk -v u="$(wrk_field "$1" "$2")" 'BEGIN { printf "%.3f", u / 1000 }'; }
# wrk_errors LINE : the failed requests of a report line: socket errors
# (connect, read, write, timeout) and answers outside 2xx/3xx.
wrk_errors() {
    local k n=0
    for k in connect read write timeout status; do n=$((n + $(wrk_field "$1" "$k"))); done
    echo "$n"
}

# status_body FILE COUNT : a `status` request body listing the file tokens
# 1..COUNT, as the service's page sends it.
status_body() {
    local i
    {
        printf '{"tokens": ['
        for ((i = 1; i <= $2; i++)); do
            ((i > 1)) && printf ', '
            printf '%d' "$i"
        done
        printf ']}'
    } >"$1"
}

# --- the sandbox -----------------------------------------------------------------

SANDBOX_BIN=${TANDRIL_SANDBOX_BIN:-$BENCH_ROOT/build/tandril-sandbox}

# start_sandbox DIR [OPTION...] : start tandril-sandbox on a free port with
# its data in DIR/sandbox, signing acme.localhost's statement (options add
# hosts, tokens...); sets SANDBOX_PID and SANDBOX_PORT once it answers.
start_sandbox() {
    local dir=$1
    shift
    [[ -x "$SANDBOX_BIN" ]] || die "no sandbox binary at $SANDBOX_BIN (build it, or set TANDRIL_SANDBOX_BIN)"
    mkdir -p "$dir/sandbox"
    rm -f "$dir/sandbox.port"
    "$SANDBOX_BIN" --port 0 --port-file "$dir/sandbox.port" --data "$dir/sandbox" \
        --devkit "$BENCH_DEVKIT" --host acme.localhost "$@" >"$dir/sandbox.out" 2>"$dir/sandbox.err" &
    SANDBOX_PID=$!
    track_pid "$SANDBOX_PID"
    SANDBOX_PORT=
    for _ in $(seq 200); do
        SANDBOX_PORT=$(head -n1 "$dir/sandbox.port" 2>/dev/null || true)
        [[ -n "$SANDBOX_PORT" ]] && break
        kill -0 "$SANDBOX_PID" 2>/dev/null || break
        sleep 0.05
    done
    [[ -n "$SANDBOX_PORT" ]] || die "the sandbox did not start: $(cat "$dir/sandbox.err")"
    curl -sf --cacert "$BENCH_CA" "https://acme.localhost:$SANDBOX_PORT/_sandbox/health" >/dev/null ||
        die "the sandbox does not answer: $(cat "$dir/sandbox.err")"
    progress "sandbox (pid $SANDBOX_PID) on port $SANDBOX_PORT"
}

# --- memory --------------------------------------------------------------------

# rss_kb PID : VmRSS of PID in KiB (empty once it has ended).
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
# kb_mb KIB : the same in MB (10^6 bytes, as status-memory prints it), one decimal.
kb_mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }'; }

# rss_sampler_start PID FILE : append PID's VmRSS (KiB) to FILE every
# TANDRIL_BENCH_RSS_PERIOD seconds (default 1) until rss_sampler_stop.
rss_sampler_start() {
    local pid=$1 file=$2 period=${TANDRIL_BENCH_RSS_PERIOD:-1}
    : >"$file"
    (
        while kill -0 "$pid" 2>/dev/null; do
            rss_kb "$pid" >>"$file"
            sleep "$period"
        done
    ) &
    RSS_SAMPLER_PID=$!
    track_pid "$RSS_SAMPLER_PID"
}
rss_sampler_stop() {
    [[ -n "${RSS_SAMPLER_PID:-}" ]] || return 0
    kill "$RSS_SAMPLER_PID" 2>/dev/null || true
    wait "$RSS_SAMPLER_PID" 2>/dev/null || true
    RSS_SAMPLER_PID=
}
# rss_max FILE : the largest sample of a sampler's file, in KiB.
rss_max() { sort -g "$1" | awk 'NF { v = $1 } END { print v + 0 }'; }
