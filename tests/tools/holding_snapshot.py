"""Prints every holding register 1..160 of a module as "number=value" lines
("number=x" where the module answers an exception), read one at a time with
function 3 by a bare Modbus/TCP client independent of the kit.

usage: holding_snapshot.py HOST:PORT"""
import socket
import struct
import sys

LAST = 160  # the holding registers the tests compare, from 1
address = sys.argv[1]
host, port = address.rsplit(":", 1)
with socket.create_connection((host, int(port)), timeout=5) as s:
    for number in range(1, LAST + 1):
        s.sendall(struct.pack(">HHHBBHH", number, 0, 6, 1, 3, number - 1, 1))
        head = b""
        while len(head) < 7:
            head += s.recv(7 - len(head))
        length = struct.unpack(">H", head[4:6])[0]
        body = b""
        while len(body) < length - 1:
            body += s.recv(length - 1 - len(body))
        print(f"{number}=x" if body[0] & 0x80 else f"{number}={struct.unpack('>H', body[2:4])[0]}")
