-- wrk script: POST with the body held in the file named by
-- TANDRIL_BENCH_BODY_FILE (headers come from wrk's -H options), and the
-- report line of report.lua after the run. wrk takes one script only, hence
-- report.lua is loaded from here.
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "report.lua")

local path = os.getenv("TANDRIL_BENCH_BODY_FILE")
if not path then
  error("TANDRIL_BENCH_BODY_FILE is not set")
end
local f = assert(io.open(path, "rb"))
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
