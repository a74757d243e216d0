#!/usr/bin/python3
"""A local stand-in for the fixture catalogue download service, over HTTPS on loopback.

Prints "port N" on standard output once it listens (and writes N to --port-file when given),
then serves until standard input closes or --lifetime seconds pass. Routes:
  /download/fixtures_catalog.json  the file given by --catalogue, as it is
  /redirect-http                   a redirect to the same catalogue over plain HTTP
  /silent                          reads the request and never answers
  /not-a-catalogue                 a body that is no catalogue
  /big?bytes=N                     N bytes of JSON white space (default: one over 64 MiB)
Each request is logged on standard error as "GET <path>".

Usage: catalogue_server.py --cert CERT --key KEY --catalogue FILE [--port-file FILE]
                           [--lifetime SECONDS]
"""
import argparse
import http.server
import ssl
import sys
import threading
import time
import urllib.parse

CAP = 64 * 1024 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def send_body(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        sys.stderr.write("GET %s\n" % self.path)
        sys.stderr.flush()
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/download/fixtures_catalog.json":
            with open(self.server.catalogue, "rb") as f:
                self.send_body(f.read())
        elif url.path == "/redirect-http":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:%d/download/fixtures_catalog.json"
                             % self.server.server_address[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path == "/silent":
            # Hold the connection until the client gives up.
            while self.rfile.read(1):
                pass
        elif url.path == "/not-a-catalogue":
            self.send_body(b"<html>this is no catalogue</html>")
        elif url.path == "/big":
            query = urllib.parse.parse_qs(url.query)
            size = int(query.get("bytes", [str(CAP + 1)])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b" " * (1024 * 1024)
            left = size
            try:
                while left > 0:
                    piece = chunk[:min(left, len(chunk))]
                    self.wfile.write(piece)
                    left -= len(piece)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
        else:
            self.send_body(b"no such page\n", 404)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--port-file")
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.catalogue = args.catalogue
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file, "w") as f:
            f.write("%d\n" % port)
    print("port %d" % port, flush=True)

    threading.Thread(target=server.serve_forever, daemon=True).start()
    deadline = time.monotonic() + args.lifetime

    def wait_for_stdin():
        sys.stdin.read()
    reader = threading.Thread(target=wait_for_stdin, daemon=True)
    reader.start()
    while reader.is_alive() and time.monotonic() < deadline:
        reader.join(0.2)
    server.shutdown()


if __name__ == "__main__":
    main()
