#!/usr/bin/env python3
"""Drives vim in a tmux session through a series of writes (":w") of a file
under edit and times each one from the write to its new version on the
sandbox (standard library only).

  saves.py --tmux TMUX --socket SOCK --file LOCAL --cloud-path PATH
           --port SANDBOX_PORT --ca CA [--saves N] [--seed S]

Before the first write it waits for the agent's lock on the file (so every
write meets the state of a file being edited). Each write replaces the first
line with a new text; the write's moment is the file's modification time
after vim has finished (the content in place, its backup and probe files
gone); the version's moment is when a poll of the sandbox's file list
(GET /_sandbox/files on one keep-alive connection, every POLL_S) first shows
the next version, whose SHA-224 must be that of the written content.

The agent compares modification times in whole seconds, so each write
waits for the second after the last one, and then a random part of a second
(so that writes fall at every phase of the agent's once-a-second walk).

Prints one line `save_ms=<ms> ...` per write on stderr and, at the end,
`saves=<n> median_ms=<ms> p99_ms=<ms> min_ms=<ms> max_ms=<ms>` on stdout.
"""

import argparse
import hashlib
import http.client
import json
import math
import os
import random
import socket
import ssl
import statistics
import subprocess
import sys
import time

POLL_S = 0.005


class Sandbox:
    """The sandbox's admin API on one keep-alive TLS connection to 127.0.0.1,
    verified for acme.localhost."""

    def __init__(self, port, ca):
        self.port = port
        self.ctx = ssl.create_default_context(cafile=ca)
        self.conn = None

    def get(self, path):
        for attempt in range(3):
            try:
                if self.conn is None:
                    self.conn = http.client.HTTPSConnection("acme.localhost", self.port, timeout=10,
                                                            context=self.ctx)
                    raw = socket.create_connection(("127.0.0.1", self.port), 10)
                    self.conn.sock = self.ctx.wrap_socket(raw, server_hostname="acme.localhost")
                self.conn.request("GET", path)
                res = self.conn.getresponse()
                body = res.read()
                if res.status != 200:
                    raise RuntimeError(f"GET {path} answered {res.status}: {body[:200]!r}")
                return json.loads(body)
            except (OSError, http.client.HTTPException):
                if self.conn is not None:
                    self.conn.close()
                self.conn = None
                if attempt == 2:
                    raise
        raise AssertionError("unreachable")

    def version(self, cloud_path):
        for entry in self.get("/_sandbox/files"):
            if entry.get("path") == cloud_path:
                return entry
        return None


def wait_for(what, predicate, limit, step=0.001):
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            sys.exit(f"saves.py: timed out after {limit} s waiting for {what}")
        time.sleep(step)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tmux", required=True)
    ap.add_argument("--socket", required=True)
    ap.add_argument("--file", required=True)
    ap.add_argument("--cloud-path", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--ca", required=True)
    ap.add_argument("--saves", type=int, default=50)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()

    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    print(f"saves.py: seed {seed}", file=sys.stderr)
    rng = random.Random(seed)
    sandbox = Sandbox(args.port, args.ca)
    local = args.file
    folder = os.path.dirname(local)
    backup = local + "~"
    probe = os.path.join(folder, "4913")
    swap = os.path.join(folder, "." + os.path.basename(local) + ".swp")

    def tmux(*words):
        subprocess.run([args.tmux, "-S", args.socket, "-f", "/dev/null", *words], check=True,
                       env={**os.environ, "TMUX": ""})

    wait_for("vim's swap file", lambda: os.path.exists(swap), 30)
    # The agent sees vim hold the file at its next open-file scan (at most
    # every 10 s) and locks it on the server.
    wait_for("the agent's lock on the file", lambda: sandbox.get("/_sandbox/locks"), 60, 0.05)
    entry = sandbox.version(args.cloud_path)
    if entry is None:
        sys.exit(f"saves.py: {args.cloud_path} is not on the sandbox")
    version = entry["version"]

    times = []
    for i in range(1, args.saves + 1):
        last = math.floor(os.stat(local).st_mtime)
        wait_for("the next second", lambda: math.floor(time.time()) > last, 5)
        time.sleep(rng.uniform(0, 1))
        text = f"save {i} of {args.saves}, {rng.randrange(1 << 32):08x}"
        expected = (text + "\n").encode()
        tmux("send-keys", "-l", "cc" + text)
        tmux("send-keys", "Escape")
        tmux("send-keys", "-l", ":w")
        tmux("send-keys", "Enter")
        wait_for(f"write {i}", lambda: read(local) == expected and not os.path.exists(backup)
                 and not os.path.exists(probe), 10)
        written_ns = os.stat(local).st_mtime_ns
        digest = hashlib.sha224(expected).hexdigest()

        def newer():
            e = sandbox.version(args.cloud_path)
            return e if e and e["version"] > version else None

        entry = wait_for(f"version {version + 1}", newer, 60, POLL_S)
        seen_ns = time.time_ns()
        if entry["sha224"] != digest:
            sys.exit(f"saves.py: version {entry['version']} holds {entry['sha224']}, "
                     f"not the written content ({digest})")
        if entry["version"] != version + 1:
            print(f"saves.py: warning: version went from {version} to {entry['version']}",
                  file=sys.stderr)
        version = entry["version"]
        ms = (seen_ns - written_ns) / 1e6
        times.append(ms)
        # Where in its second the write fell, and where the version did: the
        # latter shows the phase of the agent's once-a-second walk.
        print(f"save_ms={ms:.1f} save={i} version={version} written_at=.{written_ns % 10**9 // 10**6:03d} "
              f"seen_at=.{seen_ns % 10**9 // 10**6:03d} load={os.getloadavg()[0]:.2f}", file=sys.stderr)

    ordered = sorted(times)
    # p99 by nearest rank: over 50 saves it is the slowest one.
    p99 = ordered[max(0, math.ceil(0.99 * len(ordered)) - 1)]
    print(f"saves={len(times)} median_ms={statistics.median(times):.1f} p99_ms={p99:.1f} "
          f"min_ms={ordered[0]:.1f} max_ms={ordered[-1]:.1f}")


if __name__ == "__main__":
    main()
