#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (fuzz/corpus/<target>/): a few inputs each
that reach the parser's main paths. The fuzzers grow their own corpora from these;
run again only to change the seeds."""
import base64
import os
import sqlite3
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def text(s):
    s = s.encode() if isinstance(s, str) else s
    return struct.pack("<I", len(s)) + s


# The hand-over channel: a connect, then requests, executes, pokes, a disconnect.
connect = b"\x0a" + text("BRM")
put("handover_wire", "connect-request", connect + b"\x02" + text("/home/ann/photos") + b"\x01")
put("handover_wire", "request-not-utf8", connect + b"\x02" + text(b"/tmp/caf\xe9 \xff.txt") + b"\x01" + b"\x0b")
put("handover_wire", "execute-poke", connect + b"\x01\x01" + text("/a\n/b") + b"\x03" + text("item") + b"\x01" +
    text("data") + b"\x04" + text("x") + b"\x07" + text("x") + b"\x0b")
put("handover_wire", "request-utf8", connect + b"\x02" + text("/tmp/Zoë/日本.txt") + b"\x01")

# The settings file.
put("settings_file", "full", "[Network]\nHTTPS=0\nHost=127.0.0.1\nPort=10001\n[User]\nUser=alice\n"
    "Password={brm-aes256gcm}3f0c00\nShare=projects\n[Transfer]\nFilesAtOnce=4\nMaxRateKiBs=512\n"
    "[Desktop]\nNotify=0\n[Queue]\nKeepList=1\n")
put("settings_file", "expansion", "[Network]\nHost=${BRM_FUZZ_NAME}.$HOME\\$x\nPort=x99\n[User]\n"
    "User=$(BRM_FUZZ_NAME)\nPassword={brm-keyring}12\nShare=%BRM_FUZZ_NAME%\n")
put("settings_file", "damaged", "; comment\n[Network\nHost\\=a=b\r\n#x\n[User]\nUser=\"q\\\"uoted\"\n"
    "[Transfer]\nFilesAtOnce=-7\nMaxRateKiBs=99999999999999999999\n[Group/Sub]\nKey=1\n")

# A server's answers.
ok = "FILE UPLOAD: OK\n"
put("server_answer", "ok-length", f"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {len(ok)}\r\n"
    f"Keep-Alive: timeout=5, max=99\r\n\r\n{ok}")
put("server_answer", "ok-chunked", f"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    f"{len(ok):x}\r\n{ok}\r\n0\r\n\r\n")
put("server_answer", "continue-then-refused", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 401 Unauthorized\r\n"
    "Connection: close\r\n\r\nFILE UPLOAD: FAILED bad credentials\n")
put("server_answer", "until-close", "HTTP/1.0 503 Service Unavailable\r\n\r\nbusy")
put("server_answer", "failed-200", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nFILE UPLOAD: FAILED\n")

# Requests to the trial server, head and body.
boundary = "MIME_boundary_0123456789ABCDEF"


def form(name="photo.jpg", data="hello\r\n--not-the-boundary\r\n"):
    return (f"--{boundary}\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"{name}\"\r\n"
            f"Content-Type: application/octet-stream\r\n\r\n{data}\r\n--{boundary}--\r\n")


def request(body, chunked=False, extra="", uri="/app/brindlemoor/upload?directory=something&dirname=Demo%2F2009%2F"
            "&sharename=Demo", credentials="demo:secret"):
    auth = base64.b64encode(credentials.encode()).decode()
    head = (f"POST {uri} HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: velmor {auth}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\n{extra}")
    if chunked:
        return head + "Transfer-Encoding: chunked\r\n\r\n" + f"{len(body):x}\r\n{body}\r\n0\r\n\r\n"
    return head + f"Content-Length: {len(body)}\r\n\r\n" + body


put("trial_request_head", "stored", request(form()))
put("trial_request_head", "stored-chunked-expect", request(form('a\\"b\\\\c.txt'), chunked=True,
                                                           extra="Expect: 100-continue\r\n"))
put("trial_request_head", "two-kept", request(form("one")) + request(form("two")))
put("trial_request_head", "refused", request(form(), uri="/app/brindlemoor/upload?dirname=Demo/../x&sharename=Demo"))
put("trial_request_head", "wrong-login", request(form(), credentials="demo:wrong"))
put("trial_body", "length", b"\x00" + form().encode())
put("trial_body", "chunked-pieces", b"\x0f" + f"{len(form()):x}\r\n{form()}\r\n0\r\n\r\n".encode())
put("trial_body", "bad-name", b"\x02" + form('holiday"; filename="victim.txt').encode())

# Paths and texts.
put("path_text", "ascii", b"\x29/home/Ann/Photos/2009/IMG_0001.JPG")
put("path_text", "utf8", "\x1b/tmp/ZOË/Straße/İstanbul\u2028x".encode())
put("path_text", "bytes", b"\x10/tmp/caf\xe9/\x01\x7f\\x1b[31m\n")

# A kept upload list, made as the program makes one, and one of another program.
folder = os.path.join(HERE, "corpus", "kept_restore")
os.makedirs(folder, exist_ok=True)
for name, app_id, rows in (("list", 0x42524d51, True), ("other-program", 7, False)):
    path = os.path.join(folder, name)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript(f"PRAGMA application_id={app_id};"
                     "CREATE TABLE rows(id INTEGER PRIMARY KEY, ord INTEGER NOT NULL, path BLOB NOT NULL,"
                     " utf8 INTEGER NOT NULL, dirpart TEXT NOT NULL, state INTEGER NOT NULL,"
                     " size INTEGER NOT NULL, origin INTEGER NOT NULL);"
                     "CREATE INDEX rows_by_ord ON rows(ord);"
                     "CREATE TABLE origins(id INTEGER PRIMARY KEY, listed BLOB NOT NULL, real BLOB NOT NULL);")
    if rows:
        db.execute("INSERT INTO origins VALUES (1, ?, ?)", (b"photos/", b"/home/ann/photos"))
        for i, (p, utf8, state, size, origin) in enumerate([
                (b"/home/ann/notes.txt", 0, 0, 12, 0), (b"photos/a.jpg", 0, 0, -1, 1),
                (b"/tmp/caf\xe9", 0, 3, 5, 0), ("/tmp/Zoë".encode(), 1, 1, 0, 0), (b"photos/b.jpg", 0, 2, 7, 1)]):
            db.execute("INSERT INTO rows VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       (i + 1, (i + 1) * 1024, p, utf8, "photos/" if origin else "", state, size, origin))
    db.commit()
    db.close()
