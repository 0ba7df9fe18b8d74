#!/usr/bin/env python3
# /health latency while wrk drives maps with 16 connections, with or without 1,000
# connections held open (15 of them with a partial head).
# Usage: under-load.py BINARY DATA_FILE hold|none
import resource, socket, subprocess, sys, time, threading, statistics
binary, data_path, hold = sys.argv[1], sys.argv[2], sys.argv[3] == 'hold'
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
proc = subprocess.Popen([binary, '--listen', '127.0.0.1:0', '--data', data_path],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
port = int(proc.stdout.readline().strip().rsplit(':', 1)[1])
held = []
if hold:
    held = [socket.create_connection(('127.0.0.1', port)) for _ in range(1000)]
    for s in held[:15]: s.send(b'G')
wrk = subprocess.Popen(['wrk', '-t4', '-c16', '-d8s', f'http://127.0.0.1:{port}/staticmap?center=59.944265,30.319948&zoom=10&size=640x640'],
                       stdout=subprocess.PIPE, text=True)
time.sleep(1)
lat = []
fails = 0
for _ in range(40):
    start = time.monotonic()
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=5)
        s.sendall(b'GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n')
        ok = s.recv(100).startswith(b'HTTP/1.1 200'); s.close()
    except Exception:
        ok = False
    lat.append((time.monotonic() - start) * 1000); fails += not ok
    time.sleep(0.15)
out = wrk.communicate()[0]
rps = [l for l in out.splitlines() if 'Requests/sec' in l]
lat.sort()
print(f"{'held 1000' if hold else 'no idle'}: maps {rps[0].split()[-1]} req/s; health p50 {statistics.median(lat):.1f} ms, "
      f"p99 {lat[int(len(lat)*0.99)-1]:.1f} ms, max {lat[-1]:.1f} ms, failed {fails}")
proc.terminate(); proc.wait()
