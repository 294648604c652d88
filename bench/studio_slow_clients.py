#!/usr/bin/python3
"""The studio's page load and the file's data with local slow clients holding half-sent
requests beside them (docs/benchmarks.md): the median of RUNS loads of the page in headless
chromium until the page says it is ready, and of GET api/file, idle and with CLIENTS slow
clients (half of them half a head, half a whole head and half a body), on loopback only.

Usage: studio_slow_clients.py SMARTPA-TUNE TUNING-FILE [CLIENTS [RUNS]]
"""
import os
import shutil
import socket
import statistics
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "browser"))
from headless import browser  # noqa: E402
from studio_page_test import open_page, start_studio  # noqa: E402


def main():
    tool, source = sys.argv[1:3]
    clients = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 9
    work = tempfile.mkdtemp(prefix="studio_slow_clients.")
    path = os.path.join(work, "tuning.txt")
    shutil.copyfile(source, path)
    env = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
    studio, address = start_studio(tool, path, env=env)
    port = int(address.split(":")[2].split("/")[0])
    token_path = address.split(f":{port}")[1]
    driver = browser(os.path.join(work, "profile"), (1400, 1000))
    slow = []
    try:
        def page_load():
            start = time.monotonic()
            open_page(driver, address, 60)
            return time.monotonic() - start

        def file_data():
            start = time.monotonic()
            urllib.request.urlopen(address + "api/file", timeout=60).read()
            return time.monotonic() - start

        def measure(what):
            page = statistics.median(page_load() for _ in range(runs))
            data = statistics.median(file_data() for _ in range(runs))
            print(f"| {what} | {page:.3f} s | {data * 1000:.1f} ms |")

        print("| clients | page load (median) | api/file (median) |\n|---|---|---|")
        measure("idle")
        body = b'{"mode": 1, "edits": {}}'
        head = (f"POST {token_path}api/preview HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
        for i in range(clients):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(head[:20] if i % 2 == 0 else head + body[:len(body) // 2])
            slow.append(s)
        measure(f"{clients} slow, half-sent")
    finally:
        for s in slow:
            s.close()
        driver.quit()
        studio.terminate()
        studio.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
