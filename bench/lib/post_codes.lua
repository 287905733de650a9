-- wrk script: the POST of post.lua and the report line of report.lua, and
-- after it one line counting the answers by status:
--   CODES 403:1234 ...
local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "post.lua")

local threads = {}
setup = function(thread)
  table.insert(threads, thread)
end

codes = {}
response = function(status, headers, body)
  codes[status] = (codes[status] or 0) + 1
end

local report = done
done = function(summary, latency, requests)
  report(summary, latency, requests)
  local total = {}
  for _, thread in ipairs(threads) do
    for status, n in pairs(thread:get("codes")) do
      total[status] = (total[status] or 0) + n
    end
  end
  local parts = {}
  for status, n in pairs(total) do
    table.insert(parts, status .. ":" .. n)
  end
  table.sort(parts)
  io.write("CODES " .. table.concat(parts, " ") .. "\n")
end
