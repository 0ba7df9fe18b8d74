-- Mixed requests in turn: searches, reverse look-ups, maps at several zooms and places,
-- and /health.
-- The summary line of summary.lua, from beside this file.
dofile(debug.getinfo(1, "S").source:sub(2):match("(.*/)") .. "summary.lua")

local paths = {
    "/maps/geo?q=%D0%A1%D0%B0%D0%BD%D0%BA%D1%82-%D0%9F%D0%B5%D1%82%D0%B5%D1%80%D0%B1%D1%83%D1%80%D0%B3&output=xml&key=&gl=ru",
    "/maps/geo?q=%D0%BB%D0%B5%D0%BD%D0%B8%D0%BD&output=xml&key=&gl=ru",
    "/maps/geo?q=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&output=xml&key=",
    "/maps/geo?ll=59.944265,30.319948&output=xml&key=",
    "/maps/geo?ll=55.75,37.62&output=xml&key=",
    "/maps/geo?ll=-40,-120&output=xml&key=",
    "/staticmap?center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,30.319948,blues&key=",
    "/staticmap?center=55.75,37.62&zoom=7&size=450x300&key=",
    "/staticmap?center=59.944265,30.319948&zoom=3&size=640x640&key=",
    "/health",
}
local sent = 0

request = function()
    sent = sent + 1
    return wrk.format("GET", paths[(sent % #paths) + 1])
end
