#!/usr/bin/env python3
"""Turns a directory server's seed lines (a seed file, or what `dirserver --dump` writes; `-`
reads standard input) into the testbed room server's rooms and users: each meeting a room keyed
by the MD5 of its password in the organisation's code page (upper hexadecimal, or `any` without
a password), each user a member allowed into any room, hosts and administrators with the
teacher's rights."""
import hashlib
import shlex
import sys

# The seed's code pages and Python's names for them; 936 when the seed names none.
CODECS = {"936": "gbk", "950": "cp950", "1252": "cp1252", "65001": "utf-8"}


def rooms(lines):
    codec, users, meetings = CODECS["936"], {}, []
    for line in lines:
        words = shlex.split(line, comments=True)
        if len(words) < 2:
            continue
        if words[0] == "codepage":
            codec = CODECS[words[1]]
            continue
        if words[0] not in ("user", "meeting"):
            continue
        kv = dict(w.split("=", 1) for w in words[2:] if "=" in w)
        if words[0] == "user":
            users[words[1]] = kv
        else:
            meetings.append((words[1], kv))
    hosts = {kv.get("host") for _, kv in meetings}
    out = []
    for mid, kv in meetings:
        pw = kv.get("password", "")
        out.append(f"room {mid} key=" +
                   (hashlib.md5(pw.encode(codec)).hexdigest().upper() if pw else "any"))
    for uid, kv in users.items():
        rights = 95 if uid in hosts or kv.get("role") == "1" else 94
        out.append(f"user {uid} rights={rights} room=* name={kv.get('display', kv.get('name', uid))}")
    return out


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: seed_rooms.py SEED|-")
    source = sys.stdin if sys.argv[1] == "-" else open(sys.argv[1], encoding="utf-8")
    with source:
        print("\n".join(rooms(source)))
