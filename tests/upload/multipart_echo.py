#!/usr/bin/env python3
"""A peer for upload tests whose multipart parsing is none of ours: Python's
standard library reads each upload, once with email.parser (HTTP policy) and once
with cgi.FieldStorage, and tells on standard output, one line per request, what
file name and bytes each of them saw:
    email NAME_HEX DATA_HEX cgi NAME_HEX DATA_HEX
("-" where a parser saw no file part, "=" for no bytes). The first line is
"listening on PORT".
Binds 127.0.0.1 on a free port; ends when standard input closes."""
import email.parser
import email.policy
import http.server
import io
import sys
import threading
import warnings

warnings.simplefilter("ignore")  # cgi is deprecated, and still the parser many servers use
try:
    import cgi
except ImportError:  # gone from newer Pythons
    cgi = None


def hexed(data):
    return "-" if data is None else (data.hex() or "=")


def read_chunked(stream):
    body = b""
    while True:
        size = int(stream.readline().split(b";")[0].strip(), 16)
        if size == 0:
            while stream.readline() not in (b"\r\n", b"\n", b""):
                pass
            return body
        body += stream.read(size)
        stream.readline()


def by_email(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type + b"\r\n\r\n" + body)
    for part in message.iter_parts():
        name = part.get_filename()
        if name is not None:
            return name.encode("utf-8", "surrogateescape"), part.get_payload(decode=True)
    return None, None


def by_cgi(content_type, body):
    if cgi is None:
        return None, None
    form = cgi.FieldStorage(fp=io.BytesIO(body), environ={"REQUEST_METHOD": "POST"},
                            headers={"content-type": content_type.decode("latin-1"),
                                     "content-length": str(len(body))})
    if "attachment" not in form or form["attachment"].filename is None:
        return None, None
    item = form["attachment"]
    return item.filename.encode("utf-8", "surrogateescape"), item.value


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = read_chunked(self.rfile)
        else:
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        content_type = self.headers.get("Content-Type", "").encode("latin-1")
        fields = ["email", *map(hexed, by_email(content_type, body)), "cgi", *map(hexed, by_cgi(content_type, body))]
        print(" ".join(fields), flush=True)
        answer = b"FILE UPLOAD: OK\n"
        self.send_response(200)
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("listening on %d" % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
