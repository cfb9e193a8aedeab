-- serve_bench.sh's wrk script: GET a random tile of a list, one path a line
-- ("PATH" or "PATH ETAG"); with "etag" as the second argument the ETag goes
-- along as If-None-Match. Counts the answers by status.
local paths, etags = {}, {}
local with_etag = false
local threads = {}
ok, not_modified, other = 0, 0, 0

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  for line in io.lines(args[1]) do
    local path, etag = line:match("^(%S+)%s*(.*)$")
    paths[#paths + 1] = path
    etags[#etags + 1] = etag
  end
  with_etag = args[2] == "etag"
  math.randomseed(os.time() + tonumber(tostring(paths):match("0x(%x+)") or "0", 16))
end

function request()
  local i = math.random(#paths)
  if with_etag and etags[i] ~= "" then
    return wrk.format("GET", paths[i], { ["If-None-Match"] = etags[i] })
  end
  return wrk.format("GET", paths[i])
end

function response(status)
  if status == 200 then
    ok = ok + 1
  elseif status == 304 then
    not_modified = not_modified + 1
  else
    other = other + 1
  end
end

function done()
  local a, b, c = 0, 0, 0
  for _, t in ipairs(threads) do
    a = a + t:get("ok")
    b = b + t:get("not_modified")
    c = c + t:get("other")
  end
  io.write(string.format("statuses: 200 %d, 304 %d, other %d\n", a, b, c))
end
