#!/usr/bin/env python3
"""Writes the Markdown report of one bench/run-all run (standard library,
and gnuplot for the chart when it is installed).

  report.py --dir DIR --root REPO --bin AGENT --sandbox-bin SANDBOX

DIR is the run's report folder, as run-all leaves it:
  meta.txt       key=value lines: started, load_start, ended, load_end, args
  runs.tsv       one line per benchmark: name, ran|skipped|failed, exit
                 status, seconds, reason
  logs/NAME.out  the benchmark's standard output (its BENCH lines)
  logs/NAME.err  its standard error
Writes DIR/report.md and DIR/chart.png (listener throughput and latency
against nginx, transfers against their anchors, click to open against curl).
"""

import argparse
import os
import platform
import re
import shutil
import subprocess
import sys

BENCH_RE = re.compile(
    r"^BENCH (\S+) value=([-+0-9.eE]+|inf|nan)(\S*?)(?: anchor=([-+0-9.eE]+|inf|nan)(\S*?))?(?: ratio=(\S+))?$")

# Sections of the report: title, the benchmarks in it, and what each
# benchmark's anchor is. A benchmark not named here goes to "Other".
SECTIONS = [
    ("User-facing times", [
        ("click-to-open", "curl downloading the same file from the sandbox, same CA and token"),
        ("save-to-version", "none (the agent walks the files under edit once a second)"),
        ("startup-time", "none"),
    ]),
    ("Local HTTPS listener", [
        ("listener-throughput", "nginx, one worker, same certificate and answer bytes"),
        ("status-origin", "`GET /tandril/version` without Origin, same run"),
        ("idle-connections", "the same fresh request with no idle connection open"),
        ("graceful-restart", "none"),
    ]),
    ("Load, starvation and hostile origins", [
        ("saturation", "nginx, one worker, same certificate and answer bytes (version)"),
        ("slowloris", "the same request with no attack running; nginx under the same attack"),
        ("hostile-origin", "the good origin's requests with no flood running"),
    ]),
    ("Transfers and checksums", [
        ("transfer", "the curl command line against the same sandbox file"),
        ("sandbox-transfer", "nginx (WebDAV PUT, GET) with the same certificate, curl as the client"),
        ("checksum-1g", "sha224sum on the same file"),
    ]),
    ("Memory, CPU and the file monitor", [
        ("idle-usage", "none"),
        ("status-memory", "the agent's RSS before the first request"),
        ("monitor", "one bare stat() of each file"),
        ("open-file-scan", "lsof +D on the same folder"),
    ]),
]


def sh(*cmd):
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
        return out.stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def meta(path):
    out = {}
    for line in read(path).splitlines():
        if "=" in line:
            k, v = line.split("=", 1)
            out[k] = v
    return out


def runs(path):
    out = []
    for line in read(path).splitlines():
        parts = line.split("\t")
        if len(parts) >= 4:
            out.append({"name": parts[0], "status": parts[1], "rc": parts[2], "seconds": parts[3],
                        "reason": parts[4] if len(parts) > 4 else ""})
    return out


def figures(out_text):
    figs = []
    for line in out_text.splitlines():
        m = BENCH_RE.match(line.strip())
        if m:
            figs.append({"name": m[1], "value": m[2], "unit": m[3], "anchor": m[4], "ratio": m[6]})
    return figs


def cpu_model():
    for line in read("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def mem_total():
    for line in read("/proc/meminfo").splitlines():
        if line.startswith("MemTotal:"):
            kb = int(line.split()[1])
            return f"{kb / 1024 / 1024:.1f} GiB"
    return "unknown"


def debian():
    pretty = ""
    for line in read("/etc/os-release").splitlines():
        if line.startswith("PRETTY_NAME="):
            pretty = line.split("=", 1)[1].strip('"')
    version = read("/etc/debian_version").strip()
    return f"{pretty} (debian_version {version})" if version else pretty or "unknown"


def binary_info(binary):
    """Compiler (from the binary's .comment section) and build type (from
    the CMake cache of the folder it is in)."""
    if not os.path.exists(binary):
        return f"`{binary}`: not found"
    compiler = ""
    comment = sh("readelf", "-p", ".comment", binary)
    for line in comment.splitlines():
        m = re.search(r"\]\s+(.*)$", line)
        if m and ("GCC" in m[1] or "clang" in m[1]):
            compiler = m[1].strip()
            break
    build_type = ""
    cache = read(os.path.join(os.path.dirname(os.path.abspath(binary)), "CMakeCache.txt"))
    m = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M)
    if m:
        build_type = m[1].strip()
    m = re.search(r"^CMAKE_CXX_FLAGS_RELWITHDEBINFO:\w+=(.*)$", cache, re.M)
    flags = f", flags `{m[1].strip()}`" if m and build_type == "RelWithDebInfo" else ""
    return f"`{binary}`: {compiler or 'compiler unknown'}, build type {build_type or 'unknown'}{flags}"


def git_commit(root):
    commit = sh("git", "-C", root, "rev-parse", "HEAD")
    if not commit:
        return "unknown"
    subject = sh("git", "-C", root, "log", "-1", "--format=%s")
    branch = sh("git", "-C", root, "rev-parse", "--abbrev-ref", "HEAD")
    dirty = sh("git", "-C", root, "status", "--porcelain", "--untracked-files=no")
    return f"`{commit[:12]}` on {branch} ({subject}){', with uncommitted changes' if dirty else ''}"


def table_cell(text):
    return text.replace("|", "\\|")


def chart(outdir, figs_by_name):
    """The PNG chart; returns (file name or None, note)."""
    gnuplot = shutil.which("gnuplot")
    if not gnuplot:
        return None, "no chart: gnuplot is not installed (scripts/install-deps --bench installs gnuplot-nox)"

    def val(name, key="value"):
        f = figs_by_name.get(name)
        if not f or f.get(key) in (None, "", "inf", "nan"):
            return None
        return float(f[key])

    data = os.path.join(outdir, "chart-data")
    os.makedirs(data, exist_ok=True)
    panels = []

    def histogram(file, rows, title, ylabel, log, series):
        """One clustered-bar panel of `rows` (label then one value a series);
        nothing when no row was measured."""
        if not rows:
            return
        with open(os.path.join(data, file), "w") as f:
            f.write("\n".join(rows) + "\n")
        scale = ("set logscale y\nset yrange [*:*]\n" if log
                 else "unset logscale y\nset yrange [0:*]\n")
        plots = ", ".join(
            f"{repr(os.path.join(data, file)) if i == 0 else repr('')} using {i + 2}"
            f"{':xtic(1)' if i == 0 else ''} title {repr(t)} lc rgb {repr(colour)}"
            for i, (t, colour) in enumerate(series))
        panels.append(
            f"set title {repr(title)}\nset ylabel {repr(ylabel)}\nunset xlabel\n{scale}"
            "set style data histograms\nset style histogram clustered gap 1\n"
            f"set style fill solid 0.8 border -1\nplot {plots}\n")

    def measured(label, *names):
        """The row of `label` with each figure's value or anchor, or None
        unless all of them were measured."""
        vals = [val(n, key) for n, key in names]
        return None if None in vals else f"{label} " + " ".join(str(v) for v in vals)

    def rows_of(candidates):
        return [r for r in candidates if r is not None]

    blue, orange, light_blue, light_orange = "#1f77b4", "#ff7f0e", "#aec7e8", "#ffbb78"
    connections = (1, 8, 64)
    histogram("rps.dat", rows_of(
        measured(c, (f"version_rps_c{c}", "value"), (f"version_rps_c{c}", "anchor"))
        for c in connections),
        "version over TLS, keep-alive: requests/s by connections", "req/s", False,
        [("Tandril", blue), ("nginx", orange)])
    histogram("latency.dat", rows_of(
        measured(c, (f"version_p50_c{c}", "value"), (f"version_p50_c{c}", "anchor"),
                 (f"version_p99_c{c}", "value"), (f"version_p99_c{c}", "anchor"))
        for c in connections),
        "version latency by connections (wrk): p50 and p99", "ms (log)", True,
        [("Tandril p50", blue), ("nginx p50", orange), ("Tandril p99", light_blue),
         ("nginx p99", light_orange)])
    histogram("transfer.dat", rows_of(
        measured(f'"{label}"', (name, "value"), (name, "anchor"))
        for name, label in (("transfer_download_1g", "client download"),
                            ("transfer_upload_1g", "client upload"),
                            ("sandbox_download_1g", "sandbox serves"),
                            ("sandbox_upload_1g", "sandbox takes"))),
        "1 GiB transfers over TLS", "MB/s", False,
        [("Tandril", blue), ("anchor: curl for the client, nginx for the sandbox", orange)])
    histogram("click.dat", rows_of(
        measured(size, (f"click-to-open-{size}", "value"), (f"click-to-open-{size}", "anchor"))
        for size in ("10KB", "10MB", "1GiB")),
        "click to open vs. curl download, by file size", "ms (log)", True,
        [("edit → app started", blue), ("curl download", orange)])

    if not panels:
        return None, "no chart: none of its figures (listener-throughput, transfer, sandbox-transfer, click-to-open) was measured"
    cols = 2 if len(panels) > 1 else 1
    rows_n = (len(panels) + cols - 1) // cols
    png = os.path.join(outdir, "chart.png")
    script = (f"set terminal pngcairo size {640 * cols},{440 * rows_n} font 'sans,10'\n"
              f"set output '{png}'\nset key below\nset grid ytics\n"
              f"set multiplot layout {rows_n},{cols}\n" + "".join(panels) + "unset multiplot\n")
    with open(os.path.join(data, "chart.gp"), "w") as f:
        f.write(script)
    res = subprocess.run([gnuplot, os.path.join(data, "chart.gp")], capture_output=True, text=True)
    if res.returncode != 0 or not os.path.exists(png):
        return None, f"no chart: gnuplot failed: {res.stderr.strip()[:400]}"
    return "chart.png", ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--root", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--sandbox-bin", required=True)
    args = ap.parse_args()
    outdir = args.dir
    m = meta(os.path.join(outdir, "meta.txt"))
    rs = runs(os.path.join(outdir, "runs.tsv"))

    figs_of = {}
    figs_by_name = {}
    for r in rs:
        figs = figures(read(os.path.join(outdir, "logs", r["name"] + ".out")))
        figs_of[r["name"]] = figs
        for f in figs:
            figs_by_name[f["name"]] = f

    png, chart_note = chart(outdir, figs_by_name)

    def ran(name):
        return any(r["name"] == name and r["status"] == "ran" for r in rs)

    out = []
    w = out.append
    w("# Tandril benchmark report\n")
    w(f"Run of `bench/run-all {m.get('args', '')}`".rstrip() + f", started {m.get('started', '?')}, "
      f"ended {m.get('ended', '?')} (UTC).\n")
    w("Every figure is a `BENCH` line of the benchmark named above its table: the value, the anchor "
      "(a reference measured in the same run on the same machine) and value/anchor. For a rate a "
      "ratio below 1 means Tandril is slower than the anchor, for a time or a size a ratio above 1 "
      "does. bench/README.md says what each benchmark measures and how.\n")

    w("## Machine\n")
    w("| | |\n|---|---|")
    w(f"| CPU | {cpu_model()} |")
    w(f"| Cores | {os.cpu_count()} |")
    w(f"| RAM | {mem_total()} |")
    w(f"| Kernel | {platform.release()} ({platform.machine()}) |")
    w(f"| Debian | {debian()} |")
    w(f"| Load average at start | {m.get('load_start', '?')} |")
    w(f"| Load average at end | {m.get('load_end', '?')} |")
    w(f"| Agent | {table_cell(binary_info(args.bin))} |")
    w(f"| Sandbox | {table_cell(binary_info(args.sandbox_bin))} |")
    w(f"| Source | {table_cell(git_commit(args.root))} |")
    w("")
    w("The load average is that of the whole machine: other work running beside the benchmarks "
      "shares its cores, so compare the ratios rather than the raw values.\n")

    w("## Benchmarks run\n")
    w("| Benchmark | Outcome | Time | Figures | Note |\n|---|---|---|---|---|")
    for r in rs:
        note = r["reason"] if r["status"] != "ran" else ""
        w(f"| {r['name']} | {r['status']} | {r['seconds']} s | {len(figs_of.get(r['name'], []))} "
          f"| {table_cell(note)} |")
    w("")

    w("## Chart\n")
    if png:
        w(f"![listener throughput and latency against nginx, transfers against curl and nginx, "
          f"click to open against curl]({png})\n")
        w("Top left: `version` requests per second at 1, 8 and 64 keep-alive connections, Tandril "
          "and nginx (listener-throughput). Top right: their p50 and p99 latency. Then the 1 GiB "
          "transfers: the agent's HTTPS client against the curl command line (transfer) and the "
          "sandbox file server against nginx (sandbox-transfer). Last, click to open against curl "
          "downloading the same file. A panel whose figures were not measured is left out.\n")
    else:
        w(chart_note + "\n")

    placed = set()
    for title, members in SECTIONS:
        present = [(n, a) for n, a in members if figs_of.get(n) or ran(n)]
        if not present:
            continue
        w(f"## {title}\n")
        for name, anchor in present:
            placed.add(name)
            write_bench(w, name, anchor, figs_of[name], rs)
    others = [r["name"] for r in rs if r["name"] not in placed and (figs_of.get(r["name"]) or ran(r["name"]))]
    if others:
        w("## Other\n")
        for name in others:
            write_bench(w, name, "see bench/README.md", figs_of[name], rs)

    skipped = [r for r in rs if r["status"] == "skipped"]
    failed = [r for r in rs if r["status"] == "failed"]
    w("## Skipped and failed\n")
    if not skipped and not failed:
        w("None: every benchmark ran.\n")
    for r in skipped:
        w(f"- **{r['name']}** skipped: {r['reason'] or 'no reason given'}")
    for r in failed:
        w(f"- **{r['name']}** failed (exit status {r['rc']}): {r['reason'] or 'no message'}")
    if skipped or failed:
        w("")
    w(f"Each benchmark's own output is in `logs/` beside this report.\n")

    with open(os.path.join(outdir, "report.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(out))
    print(os.path.join(outdir, "report.md"))


def write_bench(w, name, anchor, figs, rs):
    r = next((r for r in rs if r["name"] == name), None)
    status = f" ({r['status']}, {r['seconds']} s)" if r else ""
    w(f"### {name}{status}\n")
    w(f"Anchor: {anchor}.\n")
    if not figs:
        w("No figures.\n")
        return
    w("| Figure | Value | Anchor | Ratio |\n|---|---:|---:|---:|")
    for f in figs:
        value = f"{f['value']} {f['unit']}".strip()
        anchor_text = f"{f['anchor']} {f['unit']}".strip() if f["anchor"] else ""
        w(f"| `{f['name']}` | {value} | {anchor_text} | {f['ratio'] or ''} |")
    w("")


if __name__ == "__main__":
    sys.exit(main())
