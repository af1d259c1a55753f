#!/usr/bin/env python3
"""A small HTTPS server on 127.0.0.1 for the transport tests.

Usage: tlsserver.py CERT KEY PLAIN_BASE
Prints its port on the first line of stdout, then serves until killed:
  /Pelmora/setup.ini   200 "1.0\\r\\n"
  /to-plain            302 to PLAIN_BASE + "/Pelmora/setup.ini" (https to http)
"""
import http.server
import ssl
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/Pelmora/setup.ini":
            body = b"1.0\r\n"
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/to-plain":
            self.send_response(302)
            self.send_header("Location", sys.argv[3] + "/Pelmora/setup.ini")
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
