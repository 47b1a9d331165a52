#!/usr/bin/env python3
"""Plays three room clients against three relay services on the testbed room server:
login, members arriving, a chat line and a whiteboard stroke relayed, a member leaving."""
import select
import socket
import struct
import sys
import time

def frame(kind, body=b""):
    return struct.pack("<HHI", 0, kind, len(body)) + body

class Link:
    def __init__(self, name, port):
        self.name, self.buf = name, b""
        deadline = time.time() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)

    def send(self, kind, body=b""):
        self.sock.sendall(frame(kind, body))

    def wait(self, kind, timeout=10):
        deadline = time.time() + timeout
        while True:
            while len(self.buf) >= 8:
                _, k, n = struct.unpack("<HHI", self.buf[:8])
                if len(self.buf) < 8 + n:
                    break
                body, self.buf = self.buf[8:8 + n], self.buf[8 + n:]
                if k == kind:
                    return body
            left = deadline - time.time()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise SystemExit(f"{self.name}: no message {kind} in time")
            data = self.sock.recv(65536)
            if not data:
                raise SystemExit(f"{self.name}: the relay closed the link")
            self.buf += data

def login_body(user, room):
    return struct.pack("<IIII20sQIIHI", 0, 0, user, room, b"", int(time.time()), 0, 0, 0, 0)

def chat_body(text):
    t = text.encode() + b"\0"
    return (struct.pack("<IIIHH16s24sHHII", 0, 0, 0xFFFFFFFF, 0, 0, b"", b"Sans", 0, 200, 0xFF, len(t))
            + t + b"\0")

def chat(links, names):
    """The chat panel's lines: a public line with a face (marker 1, 0, index) and a private one."""
    def coded(*pieces):
        return b"".join(p.encode() if isinstance(p, str) else b"\1\0" + struct.pack("<I", p)
                        for p in pieces)
    def body(text, target, private):
        t = text + b"\0"
        return (struct.pack("<IIIHH16s24sHHII", 0, 0, target, 0, private, b"", b"Sans", 1, 200,
                            0xFF0000, len(t)) + t + b"\0")
    def shown(text):
        out, i = "", 0
        while i < len(text):
            if text[i:i + 2] == b"\1\0" and len(text) - i >= 6:
                out += f"[face {struct.unpack('<I', text[i + 2:i + 6])[0]}]"
                i += 6
            else:
                out += text[i:i + 1].decode(errors="replace")
                i += 1
        return out
    links[1].send(2, body(coded("Hello everyone ", 13), 0xFFFFFFFF, 0))
    for user in (2, 3):
        b = links[user].wait(1002)
        n, = struct.unpack("<I", b[64:68])
        print(f"{names[user]} reads a public line: {shown(b[68:68 + n - 1])!r}")
    links[2].send(2, body(coded("Just for you ", 21, "!"), 1, 1))
    b = links[1].wait(1002)
    n, = struct.unpack("<I", b[64:68])
    private, = struct.unpack("<H", b[14:16])
    print(f"{names[1]} reads a private line (flag {private}): {shown(b[68:68 + n - 1])!r}")

names = {1: "Teacher One", 2: "Student Two", 3: "Student Three"}
ports = [int(p) for p in sys.argv[1:]]
links = {}
for user, port in zip((1, 2, 3), ports):
    link = Link(names[user], port)
    link.send(1, login_body(user, 100))
    result, rights = struct.unpack("<II", link.wait(1001)[:8])
    link.wait(999)
    print(f"{names[user]}: logged in through its relay (result {result}, rights {rights})")
    links[user] = link
for user in (1, 2):
    for other in range(user + 1, 4):
        info = links[user].wait(4)
        uid = struct.unpack("<I", info[:4])[0]
        name = info[28:48].split(b"\0")[0].decode()
        print(f"{names[user]} sees {name} (user {uid}) enter")
links[1].send(2, chat_body("Good morning, class"))
for user in (2, 3):
    body = links[user].wait(1002)
    sender, = struct.unpack("<I", body[:4])
    text_len, = struct.unpack("<I", body[64:68])
    print(f"{names[user]} reads from user {sender}: {body[68:68 + text_len - 1].decode()!r}")
chat(links, names)
links[2].send(3, struct.pack("<IB", 0, 0) + bytes([1, 3, 5, 10, 10, 40, 40]))
for user in (1, 3):
    body = links[user].wait(1003)
    print(f"{names[user]} gets a whiteboard stroke from user {struct.unpack('<I', body[:4])[0]}")
links[3].sock.close()
for user in (1, 2):
    uid = struct.unpack("<I", links[user].wait(7)[:4])[0]
    print(f"{names[user]} sees user {uid} leave")
for link in links.values():
    link.sock.close()
