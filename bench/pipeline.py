#!/usr/bin/env python3
"""One connection pipelines GET /status as fast as the socket takes it (and reads the
answers) while another caller asks GET /status now and then: the bridge's resident
memory over the run, and the other caller's answer times against the same before.
Usage: pipeline.py port pid seconds"""
import socket
import statistics
import sys
import threading
import time

port, pid, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
request = b"GET /status HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port


def resident_mb():
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def other_caller_times(span):
    """Answer times in ms of one request at a time on a connection of its own."""
    times = []
    conn = socket.create_connection(("127.0.0.1", port))
    end = time.monotonic() + span
    while time.monotonic() < end:
        start = time.perf_counter()
        conn.sendall(request)
        answer = b""
        while b"}" not in answer:
            answer += conn.recv(65536)
        times.append((time.perf_counter() - start) * 1000)
        time.sleep(0.02)
    conn.close()
    return times


def summary(times):
    times = sorted(times)
    return statistics.median(times), times[int(len(times) * 0.99) - 1]


before = other_caller_times(3)
start_mb = resident_mb()

stop = threading.Event()
answered = [0]
pipe = socket.create_connection(("127.0.0.1", port))
burst = request * 2000


def writer():
    try:
        while not stop.is_set():
            pipe.sendall(burst)
    except OSError:
        pass


def reader():
    while not stop.is_set():
        try:
            data = pipe.recv(1 << 20)
        except OSError:
            return
        if not data:
            return
        answered[0] += data.count(b"HTTP/1.1 200")


threads = [threading.Thread(target=writer, daemon=True), threading.Thread(target=reader, daemon=True)]
for t in threads:
    t.start()
peak_mb = start_mb
during = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    during += other_caller_times(1)
    peak_mb = max(peak_mb, resident_mb())
stop.set()
pipe.close()

before_median, before_p99 = summary(before)
during_median, during_p99 = summary(during)
print("one connection pipelining GET /status for %.0f s: %d answers (%.0f/s)" % (seconds, answered[0],
                                                                              answered[0] / seconds))
print("  bridge resident memory: %.1f MB at the start, %.1f MB at the peak: +%.1f MB (goal: within +16 MB)" %
      (start_mb, peak_mb, peak_mb - start_mb))
print("  another caller's GET /status: median %.2f ms, p99 %.2f ms; before: median %.2f ms, p99 %.2f ms;"
      " ratio of medians %.2f" % (during_median, during_p99, before_median, before_p99,
                                  during_median / before_median))
