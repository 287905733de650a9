-- wrk report script: after the run, prints one machine-readable line
--   WRK requests=N duration_us=N p50_us=N p99_us=N max_us=N
--       connect=N read=N write=N timeout=N status=N
-- (latencies in microseconds; status counts answers outside 2xx/3xx).
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "WRK requests=%d duration_us=%d p50_us=%.0f p99_us=%.0f max_us=%.0f connect=%d read=%d write=%d timeout=%d status=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99), latency.max,
    e.connect, e.read, e.write, e.timeout, e.status))
end
