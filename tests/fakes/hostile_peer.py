"""A cloud endpoint that answers badly: an S3-compatible store or any other
API whose answers a client must bound.

    hostile_peer.py --port N --mode gzip-bomb|huge|silent

gzip-bomb  every GET is answered 200 with about 1 MiB of gzip that inflates to
           1 GiB of zeros (Content-Encoding: gzip whatever the client accepts)
huge       every GET is answered 200 with a plain body of 1 GiB
silent     every connection is accepted and read, and never answered; it is
           held until the client closes it
"""
import argparse
import selectors
import socket
import struct
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

GIB = 1 << 30
CHUNK = bytes(1 << 20)


def gzip_bomb():
    """A gzip member of 1 GiB of zeros. After a full flush deflate starts
    afresh on a byte boundary, so one compressed MiB repeats 1024 times."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = c.compress(CHUNK) + c.flush(zlib.Z_FULL_FLUSH)
    end = c.flush(zlib.Z_FINISH)
    crc = 0
    for _ in range(1024):
        crc = zlib.crc32(CHUNK, crc)
    header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff"
    return header + piece * 1024 + end + struct.pack("<II", crc, GIB & 0xFFFFFFFF)


def serve_http(port, mode):
    bomb = gzip_bomb() if mode == "gzip-bomb" else None

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Connection", "close")
            try:
                if bomb is not None:
                    self.send_header("Content-Encoding", "gzip")
                    self.send_header("Content-Length", str(len(bomb)))
                    self.end_headers()
                    self.wfile.write(bomb)
                else:
                    self.send_header("Content-Length", str(GIB))
                    self.end_headers()
                    for _ in range(GIB // len(CHUNK)):
                        self.wfile.write(CHUNK)
            except OSError:
                pass  # the client gave up: that is the point

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.request_queue_size = 1024
    server.serve_forever()


def serve_silent(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1024)
    listener.setblocking(False)
    sel = selectors.DefaultSelector()
    sel.register(listener, selectors.EVENT_READ)
    while True:
        for key, _ in sel.select(timeout=1.0):
            sock = key.fileobj
            if sock is listener:
                try:
                    conn, _ = listener.accept()
                except OSError:
                    continue
                conn.setblocking(False)
                sel.register(conn, selectors.EVENT_READ)
                continue
            try:
                data = sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:  # the client closed: let it go
                sel.unregister(sock)
                sock.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--mode", choices=("gzip-bomb", "huge", "silent"), required=True)
    args = ap.parse_args()
    if args.mode == "silent":
        serve_silent(args.port)
    else:
        serve_http(args.port, args.mode)


if __name__ == "__main__":
    main()
