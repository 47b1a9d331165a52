#!/usr/bin/env python3
"""A small HTTP server for the updater's tests: serves a folder, and answers some paths the
way broken or hostile servers do.

    httpserve.py ROOT LOG [CERT KEY]

Binds free loopback ports, prints "PORT n" (and "TLSPORT n" for https with CERT and KEY),
and appends each request's path to LOG. Paths:
    /redirect/P        302 to http://127.0.0.1:PORT/P
    /redirect-tls/P    302 to https://127.0.0.1:TLSPORT/P
    /to-file/P         302 to file:///P
    /nolength/P        the file without Content-Length, ended by closing the connection
    /cut/P             Content-Length of the whole file, then half of it, then closed
    /stall/P           never answers
    /stall-body/P      the headers and the first byte, then nothing
    anything else      the file under ROOT, or 404
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

root, log = sys.argv[1], sys.argv[2]
ports = {}
log_lock = threading.Lock()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def file_bytes(self, rel):
        path = os.path.normpath(os.path.join(root, rel.lstrip("/")))
        if not path.startswith(os.path.normpath(root) + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        with log_lock, open(log, "a") as f:
            f.write(self.path + "\n")
        path = self.path
        for prefix in ("/redirect/", "/redirect-tls/", "/to-file/", "/nolength/", "/cut/",
                       "/stall/", "/stall-body/"):
            if path.startswith(prefix):
                self.special(prefix, path[len(prefix) - 1:])
                return
        body = self.file_bytes(path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def special(self, kind, rest):
        if kind == "/redirect/":
            self.redirect("http://127.0.0.1:%d%s" % (ports["http"], rest))
        elif kind == "/redirect-tls/":
            self.redirect("https://127.0.0.1:%d%s" % (ports["https"], rest))
        elif kind == "/to-file/":
            self.redirect("file://" + rest)
        elif kind in ("/stall/", "/stall-body/"):
            if kind == "/stall-body/":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x")
                self.wfile.flush()
            time.sleep(3600)
        else:
            body = self.file_bytes(rest)
            if body is None:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Connection", "close")
            if kind == "/cut/":
                self.send_header("Content-Length", str(len(body)))
                body = body[: len(body) // 2]
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


plain = Server(("127.0.0.1", 0), Handler)
ports["http"] = plain.server_address[1]
serve(plain)
lines = ["PORT %d" % ports["http"]]
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    tls = Server(("127.0.0.1", 0), Handler)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    ports["https"] = tls.server_address[1]
    serve(tls)
    lines.append("TLSPORT %d" % ports["https"])
print("\n".join(lines), flush=True)
threading.Event().wait()
