-- wrk's end-of-run summary as one line the load script reads:
-- RESULT requests seconds requests_per_second p50_ms p99_ms errors
done = function(summary, latency, requests)
    local e = summary.errors
    local errors = e.connect + e.read + e.write + e.status + e.timeout
    local seconds = summary.duration / 1e6
    io.write(string.format("RESULT %d %.3f %.1f %.3f %.3f %d\n", summary.requests, seconds,
        summary.requests / seconds, latency:percentile(50) / 1000,
        latency:percentile(99) / 1000, errors))
end
