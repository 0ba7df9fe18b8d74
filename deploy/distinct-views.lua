-- Zoom-10 maps of 640x640 around St Petersburg, each at a centre no request asked before,
-- so that none comes from a cache. The summary line is bench/http/summary.lua's.
dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "../bench/http/summary.lua")

local counter = 0
local thread_id = 0

setup = function(thread)
    thread_id = thread_id + 1
    thread:set("id", thread_id)
end

request = function()
    counter = counter + 1
    local lon = 30.0 + (id or 0) * 0.1 + counter * 0.000001
    return wrk.format("GET", string.format(
        "/staticmap?center=59.944265,%.6f&zoom=10&size=640x640&markers=59.944265,30.319948,blues&key=",
        lon))
end
