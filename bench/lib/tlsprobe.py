#!/usr/bin/env python3
"""Small TLS clients for the benchmarks (standard library only).

  tlsprobe.py startup --bin BIN --home DIR --pidfile FILE
      Starts BIN with HOME=DIR, polls `version` every few milliseconds and
      prints `startup_ms=<ms>`: from just before the process is spawned to the
      first 200 answer. Then stops the agent with SIGTERM and prints its exit
      status as `exit_status=<n>`.

  tlsprobe.py idle --count N [--idle-seconds S] [--samples K]
      Times K fresh requests (new connection, TLS handshake, GET version) with
      no other connection open, then opens N keep-alive connections, makes
      one request on each, leaves them idle S seconds and times K fresh
      requests again. Prints `alone_ms=<median> with_idle_ms=<median>
      still_open=<n> opened=<n>`.

  tlsprobe.py siege --idle N --slow M [--trickle-seconds T] [--samples K]
      Times K fresh requests with no other connection open, then opens M
      slowloris connections (each completes its TLS handshake, sends the
      start of a request and then one more header byte every T seconds,
      never ending its head; one the server closes is opened again) and N
      keep-alive connections (one request each, then idle). Once all are
      open, times K fresh requests again. Prints `alone_p50_ms= alone_p99_ms= attack_p50_ms=
      attack_p99_ms= failed= slow_open= slow_closed= slow_failed_opens=
      idle_still_open=` (a failed timed request is counted, not timed).

  tlsprobe.py fresh --seconds S
      Makes fresh-connection requests one after the other for S seconds;
      prints `ok=<n> failed=<n>` and the first errors on stderr.

Common options: --host (SNI and Host header), --addr, --port, --ca, --path.
"""

import argparse
import os
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time


def make_context(ca):
    ctx = ssl.create_default_context(cafile=ca)
    ctx.check_hostname = True
    return ctx


def read_response(conn):
    """Reads one HTTP/1.1 answer; returns (status, body). Raises on EOF."""
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed before the answer's head")
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            raise ConnectionError("connection closed inside the answer's body")
        rest += chunk
    return status, rest[:length]


def request(conn, args):
    req = (
        f"GET {args.path} HTTP/1.1\r\nHost: {args.host}:{args.port}\r\n"
        "User-Agent: tandril-bench\r\nAccept: */*\r\n\r\n"
    ).encode()
    conn.sendall(req)
    return read_response(conn)


def connect(ctx, args, timeout=5.0):
    raw = socket.create_connection((args.addr, args.port), timeout=timeout)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        return ctx.wrap_socket(raw, server_hostname=args.host)
    except BaseException:
        raw.close()
        raise


def fresh_request(ctx, args):
    """One request on a new connection; returns its time in ms."""
    start = time.perf_counter()
    conn = connect(ctx, args)
    try:
        status, _ = request(conn, args)
    finally:
        conn.close()
    elapsed = (time.perf_counter() - start) * 1000.0
    if status != 200:
        raise RuntimeError(f"version answered {status}")
    return elapsed


def still_open(conn):
    """True when the server has not closed an idle connection."""
    conn.setblocking(False)
    try:
        data = conn.recv(1)
        return False if not data else True
    except (ssl.SSLWantReadError, BlockingIOError):
        return True
    except (ssl.SSLError, OSError):
        return False
    finally:
        conn.setblocking(True)


def cmd_startup(args):
    ctx = make_context(args.ca)
    env = dict(os.environ, HOME=args.home)
    log = open(os.path.join(args.home, "agent-console.log"), "ab")
    start = time.perf_counter()
    proc = subprocess.Popen([args.bin], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    with open(args.pidfile, "w") as f:
        f.write(str(proc.pid))
    answered = None
    last_error = None
    try:
        while time.perf_counter() - start < args.timeout:
            if proc.poll() is not None:
                raise SystemExit(f"the agent exited with status {proc.returncode} before answering")
            try:
                conn = connect(ctx, args, timeout=2.0)
            except (ConnectionRefusedError, ConnectionResetError) as e:
                last_error = e
                time.sleep(args.poll_ms / 1000.0)
                continue
            try:
                status, _ = request(conn, args)
            except (OSError, ConnectionError) as e:
                last_error = e
                time.sleep(args.poll_ms / 1000.0)
                continue
            finally:
                conn.close()
            if status == 200:
                answered = (time.perf_counter() - start) * 1000.0
                break
            last_error = f"status {status}"
            time.sleep(args.poll_ms / 1000.0)
        if answered is None:
            raise SystemExit(f"no answer within {args.timeout}s (last error: {last_error})")
        print(f"startup_ms={answered:.1f}", flush=True)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        print(f"exit_status={proc.returncode}", flush=True)


def cmd_idle(args):
    ctx = make_context(args.ca)
    fresh_request(ctx, args)  # warm-up: the first handshake loads things on both ends
    alone = [fresh_request(ctx, args) for _ in range(args.samples)]
    held = []
    try:
        for _ in range(args.count):
            conn = connect(ctx, args)
            held.append(conn)
            status, _ = request(conn, args)
            if status != 200:
                raise SystemExit(f"version answered {status} on idle connection {len(held)}")
        time.sleep(args.idle_seconds)
        with_idle = []
        for _ in range(args.samples):
            with_idle.append(fresh_request(ctx, args))
        open_count = sum(1 for c in held if still_open(c))
        print(
            f"alone_ms={statistics.median(alone):.2f} with_idle_ms={statistics.median(with_idle):.2f} "
            f"max_with_idle_ms={max(with_idle):.2f} still_open={open_count} opened={len(held)}",
            flush=True,
        )
    finally:
        for c in held:
            c.close()


def percentile(values, p):
    """The p-th percentile (nearest rank) of a non-empty list."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


class Slowloris:
    """Connections that never finish their request head."""

    def __init__(self, ctx, args):
        self.ctx, self.args = ctx, args
        self.lock = threading.Lock()
        self.conns = []
        self.closed = 0
        self.failed_opens = 0
        self.stopping = threading.Event()

    def open_one(self):
        try:
            conn = connect(self.ctx, self.args, timeout=5.0)
            conn.sendall(f"GET {self.args.path} HTTP/1.1\r\nHost: {self.args.host}:{self.args.port}\r\n".encode())
        except Exception:
            with self.lock:
                self.failed_opens += 1
            return
        with self.lock:
            self.conns.append([conn, 0])

    def trickle(self):
        # One header line a byte at a time: "X-a: b" and CRLF, over and over.
        line = b"X-a: b\r\n"
        while not self.stopping.wait(self.args.trickle_seconds):
            with self.lock:
                conns = list(self.conns)
            lost = []
            for entry in conns:
                conn, sent = entry
                try:
                    conn.sendall(line[sent % len(line):sent % len(line) + 1])
                    entry[1] = sent + 1
                except Exception:
                    lost.append(entry)
            if lost:
                with self.lock:
                    for entry in lost:
                        self.conns.remove(entry)
                        self.closed += 1
                        entry[0].close()
                # A real attacker comes back.
                for _ in lost:
                    if self.stopping.is_set():
                        break
                    self.open_one()

    def close(self):
        self.stopping.set()
        with self.lock:
            for conn, _ in self.conns:
                conn.close()


def timed_requests(ctx, args, count):
    """count fresh requests; (times in ms of those answered 200, failures)."""
    times, failed = [], 0
    for _ in range(count):
        try:
            times.append(fresh_request(ctx, args))
        except Exception as e:
            failed += 1
            print(f"timed request failed: {type(e).__name__}: {e}", file=sys.stderr)
        time.sleep(args.pause_ms / 1000.0)
    return times, failed


def cmd_siege(args):
    ctx = make_context(args.ca)
    fresh_request(ctx, args)  # warm-up
    alone, alone_failed = timed_requests(ctx, args, args.samples)
    held = []
    slow = Slowloris(ctx, args)
    trickler = threading.Thread(target=slow.trickle, daemon=True)
    try:
        trickler.start()
        opened_at = time.perf_counter()
        for _ in range(args.slow):
            slow.open_one()
            # A server that takes no more connections: the timed requests
            # below show what that means for a normal one.
            if slow.failed_opens >= 3:
                break
        print(f"opened {args.slow} slow connections in {time.perf_counter() - opened_at:.1f}s", file=sys.stderr)
        # The idle ones last, so that the server's keep-alive limit (5 s for
        # the agent and this nginx) has not closed them before the timed
        # requests end.
        idle_failed = 0
        for _ in range(args.idle):
            try:
                conn = connect(ctx, args)
            except Exception as e:
                idle_failed += 1
                print(f"idle connection failed: {type(e).__name__}: {e}", file=sys.stderr)
                if idle_failed >= 3:
                    break
                continue
            held.append(conn)
            status, _ = request(conn, args)
            if status != 200:
                raise SystemExit(f"version answered {status} on idle connection {len(held)}")
        time.sleep(args.settle_seconds)
        attack, attack_failed = timed_requests(ctx, args, args.samples)
        idle_open = sum(1 for c in held if still_open(c))
        with slow.lock:
            slow_open = len(slow.conns)
        if not alone:
            raise SystemExit(f"no timed request answered without the attack ({alone_failed} failed)")
        # Requests that all failed have no latency: shown as 0.
        attack_p50 = percentile(attack, 50) if attack else 0
        attack_p99 = percentile(attack, 99) if attack else 0
        print(
            f"alone_p50_ms={percentile(alone, 50):.2f} alone_p99_ms={percentile(alone, 99):.2f} "
            f"attack_p50_ms={attack_p50:.2f} attack_p99_ms={attack_p99:.2f} idle_failed_opens={idle_failed} "
            f"failed={alone_failed + attack_failed} slow_open={slow_open} slow_closed={slow.closed} "
            f"slow_failed_opens={slow.failed_opens} idle_still_open={idle_open}",
            flush=True,
        )
    finally:
        slow.close()
        for c in held:
            c.close()


def cmd_fresh(args):
    ctx = make_context(args.ca)
    ok = failed = 0
    shown = 0
    end = time.perf_counter() + args.seconds
    while time.perf_counter() < end:
        try:
            fresh_request(ctx, args)
            ok += 1
        except Exception as e:  # every failure counts; the first few are shown
            failed += 1
            if shown < 5:
                print(f"fresh request failed: {type(e).__name__}: {e}", file=sys.stderr)
                shown += 1
        if args.pause_ms:
            time.sleep(args.pause_ms / 1000.0)
    print(f"ok={ok} failed={failed}", flush=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="tandril.localhost")
    p.add_argument("--addr", default="127.0.0.1")
    p.add_argument("--port", type=int, default=9404)
    p.add_argument("--ca", required=True)
    p.add_argument("--path", default="/tandril/version")
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("startup")
    s.add_argument("--bin", required=True)
    s.add_argument("--home", required=True)
    s.add_argument("--pidfile", required=True)
    s.add_argument("--timeout", type=float, default=20.0)
    s.add_argument("--poll-ms", type=float, default=2.0)
    i = sub.add_parser("idle")
    i.add_argument("--count", type=int, default=64)
    i.add_argument("--idle-seconds", type=float, default=1.0)
    i.add_argument("--samples", type=int, default=9)
    f = sub.add_parser("fresh")
    f.add_argument("--seconds", type=float, required=True)
    f.add_argument("--pause-ms", type=float, default=20.0)
    g = sub.add_parser("siege")
    g.add_argument("--idle", type=int, default=64)
    g.add_argument("--slow", type=int, default=256)
    g.add_argument("--trickle-seconds", type=float, default=1.0)
    g.add_argument("--settle-seconds", type=float, default=0.5)
    g.add_argument("--samples", type=int, default=50)
    g.add_argument("--pause-ms", type=float, default=20.0)
    args = p.parse_args()
    {"startup": cmd_startup, "idle": cmd_idle, "fresh": cmd_fresh, "siege": cmd_siege}[args.cmd](args)


if __name__ == "__main__":
    main()
