# shellcheck shell=bash
# nginx as the anchor of the `version` benchmarks: serves the very bytes of
# the agent's `version` answer with its Content-Type, with the agent's
# certificate and key and keep-alive limits. Sourced after lib/common.sh.
#
# start_nginx_version DIR : with the agent answering, start nginx from a
# private config in DIR/nginx on a free port near 19404 (one worker process,
# keep-alive 5 s and 1000 requests a connection, TLS 1.2 and 1.3, an access
# log like the agent's) and check that it serves the agent's bytes. Sets
# NGINX_PID and NGINX_PORT.
start_nginx_version() {
    local work=$1
    mkdir -p "$work/nginx/logs"
    # The exact bytes of the agent's answer, for nginx to serve.
    curl -sS --cacert "$BENCH_CA" -D "$work/version.head" -o "$work/version.json" "$BENCH_VERSION_URL"
    local content_type
    content_type=$(grep -i '^content-type:' "$work/version.head" | head -n1 | cut -d: -f2- | tr -d '\r' | sed 's/^ *//')
    [[ -n "$content_type" ]] || die "the agent's version answer has no Content-Type"
    progress "body: $(cat "$work/version.json") ($(wc -c <"$work/version.json") bytes, $content_type)"

    NGINX_PORT=
    local p
    for p in $(seq 19404 19504); do
        if ! port_busy "$p"; then
            NGINX_PORT=$p
            break
        fi
    done
    [[ -n "$NGINX_PORT" ]] || die "no free port for nginx"

    # The body is given inline (`return 200`, so no file headers such as ETag
    # or Last-Modified), or as a file when it holds a byte that nginx would
    # read as syntax.
    local body body_directive user_line=
    body=$(cat "$work/version.json")
    if [[ "$body" == *[\$\'\\]* || "$body" == *$'\n'* || "$body" == *$'\r'* ]] ||
        ! printf '%s' "$body" | cmp -s - "$work/version.json"; then
        body_directive="alias $work/version.json;"
    else
        body_directive="return 200 '$body';"
    fi
    [[ $(id -u) == 0 ]] && user_line="user root;"
    cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
master_process on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections ${TANDRIL_BENCH_NGINX_CONNECTIONS:-1024}; }
http {
    access_log $work/nginx/logs/access.log;
    client_body_temp_path $work/nginx/client_body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    keepalive_timeout 5s;
    keepalive_requests 1000;
    tcp_nodelay on;
    server {
        listen 127.0.0.1:$NGINX_PORT ssl;
        server_name $BENCH_HOST;
        ssl_certificate $BENCH_DEVKIT/agent-chain.pem;
        ssl_certificate_key $BENCH_DEVKIT/agent-key.pem;
        ssl_protocols TLSv1.2 TLSv1.3;
        location = /tandril/version {
            default_type "$content_type";
            $body_directive
        }
    }
}
CONF
    nginx -e "$work/nginx/logs/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" -t >/dev/null 2>"$work/nginx/test.out" || {
        cat "$work/nginx/test.out" >&2
        die "nginx refused the config"
    }
    nginx -e "$work/nginx/logs/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/logs/stderr.log" &
    NGINX_PID=$!
    track_pid "$NGINX_PID"
    local url="https://$BENCH_HOST:$NGINX_PORT/tandril/version"
    for _ in $(seq 100); do
        curl -sS -o /dev/null --max-time 2 --cacert "$BENCH_CA" "$url" 2>/dev/null && break
        kill -0 "$NGINX_PID" 2>/dev/null || die "nginx exited: $(tail -n 5 "$work/nginx/logs/error.log")"
        sleep 0.1
    done
    curl -sS --cacert "$BENCH_CA" -D "$work/nginx.head" -o "$work/nginx.json" "$url"
    cmp -s "$work/version.json" "$work/nginx.json" || die "nginx does not serve the agent's bytes"
    grep -qi "^content-type: $content_type" "$work/nginx.head" || die "nginx answers another Content-Type"
    progress "nginx pid $NGINX_PID answers on $NGINX_PORT with the same body and Content-Type"
}

# nginx_rss_kb : VmRSS of nginx's worker (the master's only child), in KiB.
nginx_rss_kb() {
    local worker
    worker=$(pgrep -P "$NGINX_PID" | head -n1)
    [[ -n "$worker" ]] && rss_kb "$worker"
}
