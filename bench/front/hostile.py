#!/usr/bin/env python3
# Hostile clients against one ravelin-mapd, on loopback: idle and dripping connections
# while /health is probed, 10^5 header lines, RSS after 4 x 64 MiB of headers, three
# pipelined requests, a second service on the same port.
# Usage: hostile.py BINARY DATA_FILE
import resource, socket, subprocess, sys, time, threading, statistics, os

binary, data_path = sys.argv[1], sys.argv[2]
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
proc = subprocess.Popen([binary, '--listen', '127.0.0.1:0', '--data', data_path],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
port = int(proc.stdout.readline().strip().rsplit(':', 1)[1])

def rss():
    for line in open(f'/proc/{proc.pid}/status'):
        if line.startswith('VmRSS'):
            return int(line.split()[1]) / 1024
def probe(timeout=5.0):
    start = time.monotonic()
    try:
        s = socket.create_connection(('127.0.0.1', port), timeout=timeout)
        s.sendall(b'GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n')
        data = b''
        while True:
            d = s.recv(4096)
            if not d: break
            data += d
        s.close()
        ok = data.startswith(b'HTTP/1.1 200')
    except Exception:
        ok = False
    return ok, (time.monotonic() - start) * 1000

def report(label, results):
    lat = sorted(r[1] for r in results)
    fails = sum(1 for r in results if not r[0])
    print(f'{label}: probes {len(results)}, failed {fails}, p50 {statistics.median(lat):.1f} ms, '
          f'p99 {lat[int(len(lat)*0.99)-1]:.1f} ms, max {lat[-1]:.1f} ms', flush=True)

report('quiet', [probe() for _ in range(50)])
for idle_count, slow_count in ((0, 15), (985, 15)):
    idle = []
    for _ in range(idle_count):
        try: idle.append(socket.create_connection(('127.0.0.1', port), timeout=5))
        except Exception: break
    slow = [socket.create_connection(('127.0.0.1', port), timeout=5) for _ in range(slow_count)]
    stop = threading.Event()
    def drip():
        head = b'GET /health HTTP/1.1\r\nHost: a\r\nX-Slow: ' + b'x' * 1000
        i = 0
        while not stop.is_set():
            for s in slow:
                try: s.send(head[i % len(head):i % len(head) + 1])
                except Exception: pass
            i += 1
            stop.wait(1)
    t = threading.Thread(target=drip); t.start()
    time.sleep(1.5)
    results = [probe() for _ in range(10)]
    report(f'{idle_count} idle + {slow_count} dripping', results)
    stop.set(); t.join()
    for s in idle + slow: s.close()
    time.sleep(0.5)

# heads
for lines in (100000,):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    try:
        s.sendall(b'GET /health HTTP/1.1\r\nHost: a\r\n' + b'X: y\r\n' * lines + b'\r\n')
    except Exception as e: pass
    try: print(f'{lines} header lines:', s.recv(200).split(b'\r\n')[0].decode(), flush=True)
    except Exception as e: print(f'{lines} header lines: no answer ({e})')
    s.close()
before = rss()
chunk = (b'X-Filler: ' + b'f' * 100 + b'\r\n') * 600
conns = []
for c in range(4):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    s.sendall(b'GET /health HTTP/1.1\r\nHost: a\r\n')
    sent = 0
    try:
        while sent < 64 * 1024 * 1024:
            s.sendall(chunk); sent += len(chunk)
    except Exception: pass
    conns.append((s, sent))
time.sleep(1)
print(f'RSS before {before:.0f} MB, after 4 x 64 MiB of headers {rss():.0f} MB '
      f'(sent {[x[1]//1048576 for x in conns]} MiB)', flush=True)
for s, _ in conns: s.close()

s = socket.create_connection(('127.0.0.1', port), timeout=5)
s.sendall(b'GET /health HTTP/1.1\r\nHost: a\r\n\r\nGET /maps/geo?q=Paris HTTP/1.1\r\nHost: a\r\n\r\n'
          b'GET /health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n')
data = b''
try:
    while True:
        d = s.recv(65536)
        if not d: break
        data += d
except Exception: pass
print('pipelined 3 requests, answers:', data.count(b'HTTP/1.1 2'), flush=True)

try:
    second = subprocess.run([binary, '--listen', f'127.0.0.1:{port}', '--data', data_path],
                            capture_output=True, text=True, timeout=5)
    print('second on the port: exit', second.returncode, second.stderr.strip().splitlines()[-1:])
except subprocess.TimeoutExpired:
    print('second on the port: still running after 5 s (shares the port)')
proc.terminate(); proc.wait()
