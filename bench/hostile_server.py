#!/usr/bin/env python3
"""Hostile launcher server of bench/hostile-bench.sh, on 127.0.0.1 (the port is printed first).

/ok/...        ordinary answers: the reference
/trailers/...  a chunked body, then trailer lines without end (1 KB each, until the client goes)
/bomb/...      a manifest of 22 million empty entries, 64 MiB of JSON as about 65 KB of gzip
Each prefix serves server.json, patch/manifest.json and file.
/hugemap/...   an (unsigned) manifest listing big.pak at 2^62 bytes with a block map, and that map
               without end
/endlessmap/...  the same with big.pak at 1 GiB: its map without end, the file itself 404
"""
import gzip
import socket
import socketserver
import sys
import time

OK = {
    "server.json": b'{"ip":"127.0.0.1","port":2000}',
    "patch/manifest.json": b'{"version":"1","files":[{"path":"a","sha256":"","size":0}]}',
    "file": bytes(1 << 20),
}
# Incomplete JSON: the decoder keeps reading, so the trailers after it are read too.
TRAILED = {"server.json": b'{"ip":"a"', "patch/manifest.json": b'{"files":[', "file": b"x" * 1000}
count = (64 << 20) // 3 - 2
BOMB = gzip.compress(b'{"files":[' + b"{}," * count + b"{}]}", compresslevel=9)
MAPPED = b'{"version":"1","files":[{"path":"big.pak","sha256":"' + b"a" * 64 + b'","size":%d,"blockmap":"' + b"b" * 64 + b'"}]}'
MAPPED_SIZE = {"hugemap": 1 << 62, "endlessmap": 1 << 30}


class handler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            got = self.request.recv(4096)
            if not got:
                return
            head += got
        target = head.split(b" ")[1].decode()
        kind, _, name = target.strip("/").partition("/")
        s = self.request
        try:
            if kind == "ok" and name in OK:
                body = OK[name]
                s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            elif kind == "trailers" and name in TRAILED:
                body = TRAILED[name]
                s.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n%x\r\n" % len(body) + body + b"\r\n0\r\n")
                line = b"X-Filler: " + b"f" * 988 + b"\r\n"
                block = line * 256
                end = time.monotonic() + 700
                while time.monotonic() < end:
                    s.sendall(block)
            elif kind in MAPPED_SIZE and name == "patch/manifest.json":
                body = MAPPED % MAPPED_SIZE[kind]
                s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
            elif kind in MAPPED_SIZE and name.startswith("patch/blockmaps/"):
                s.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                chunk = b"%x\r\n" % (64 << 10) + b"m" * (64 << 10) + b"\r\n"
                end = time.monotonic() + 700
                while time.monotonic() < end:
                    s.sendall(chunk)
            elif kind == "bomb" and name == "patch/manifest.json":
                s.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
                          b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(BOMB) + BOMB)
            else:
                s.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except OSError:
            pass  # the client went away


class server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


with server(("127.0.0.1", 0), handler) as srv:
    print(srv.server_address[1], len(BOMB), count + 1, flush=True)
    srv.serve_forever()
