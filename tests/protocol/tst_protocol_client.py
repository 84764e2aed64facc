#!/usr/bin/env python3
"""A second client of the session protocol, written from Protocol/README.md alone with
nothing but the Python standard library (its own WebSocket framing and CBOR), run
against a real kvsession-server. It checks that the document is enough to join, to register
a protected session and join it with SCRAM-SHA-256, and to send a scene under flow
control.

Usage: tst_protocol_client.py <path of kvsession-server>
"""
import base64
import hashlib
import hmac
import os
import re
import secrets
import socket
import struct
import subprocess
import sys
import threading
import time
import unicodedata
import unittest
import uuid
import zlib

SERVER = None  # path of the executable, from the command line

VERSION = 4
ITERATIONS = 600000
CHUNK = 262144
WINDOW = 4194304
PALETTE_RED = 0xFFE53935
PALETTE_ORANGE = 0xFFFB8C00


# ------------------------------------------------------------------------ CBOR

def cbor_head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for info, fmt in ((24, ">B"), (25, ">H"), (26, ">I"), (27, ">Q")):
        if value < 1 << (8 * struct.calcsize(fmt)):
            return bytes([major << 5 | info]) + struct.pack(fmt, value)
    raise ValueError("integer too large")


def cbor_encode(value):
    if isinstance(value, bool):
        return b"\xf5" if value else b"\xf4"
    if isinstance(value, int):
        return cbor_head(0, value) if value >= 0 else cbor_head(1, -1 - value)
    if isinstance(value, float):
        return b"\xfb" + struct.pack(">d", value)
    if isinstance(value, bytes):
        return cbor_head(2, len(value)) + value
    if isinstance(value, str):
        data = value.encode("utf-8")
        return cbor_head(3, len(data)) + data
    if isinstance(value, list):
        return cbor_head(4, len(value)) + b"".join(cbor_encode(v) for v in value)
    if isinstance(value, dict):
        return cbor_head(5, len(value)) + b"".join(
            cbor_encode(k) + cbor_encode(v) for k, v in value.items())
    raise TypeError(type(value))


def cbor_decode(data):
    value, end = _cbor_item(data, 0)
    if end != len(data):
        raise ValueError("bytes after the item")
    return value


def _cbor_item(data, pos):
    initial = data[pos]
    major, info = initial >> 5, initial & 31
    pos += 1
    if info < 24:
        arg = info
    elif info in (24, 25, 26, 27):
        size = 1 << (info - 24)
        arg = int.from_bytes(data[pos:pos + size], "big")
        pos += size
    elif info == 31 and major in (2, 3, 4, 5):
        arg = None  # indefinite length
    else:
        raise ValueError("unsupported CBOR head %#x" % initial)
    if major == 0:
        return arg, pos
    if major == 1:
        return -1 - arg, pos
    if major in (2, 3):
        if arg is None:
            parts = []
            while data[pos] != 0xFF:
                part, pos = _cbor_item(data, pos)
                parts.append(part)
            joined = (b"" if major == 2 else "").join(parts)
            return joined, pos + 1
        raw = bytes(data[pos:pos + arg])
        return (raw if major == 2 else raw.decode("utf-8")), pos + arg
    if major == 4:
        items = []
        while (arg is None and data[pos] != 0xFF) or (arg is not None and len(items) < arg):
            item, pos = _cbor_item(data, pos)
            items.append(item)
        return items, pos + (1 if arg is None else 0)
    if major == 5:
        result = {}
        count = 0
        while (arg is None and data[pos] != 0xFF) or (arg is not None and count < arg):
            key, pos = _cbor_item(data, pos)
            result[key], pos = _cbor_item(data, pos)
            count += 1
        return result, pos + (1 if arg is None else 0)
    if major == 7:
        # Floats: half, single and double precision (the argument holds their bits).
        if info == 25:
            return struct.unpack(">e", arg.to_bytes(2, "big"))[0], pos
        if info == 26:
            return struct.unpack(">f", arg.to_bytes(4, "big"))[0], pos
        if info == 27:
            return struct.unpack(">d", arg.to_bytes(8, "big"))[0], pos
        if info == 20:
            return False, pos
        if info == 21:
            return True, pos
        if info == 22:
            return None, pos
    raise ValueError("unsupported CBOR item %#x" % initial)


# -------------------------------------------------------------------- WebSocket

class Closed(Exception):
    """The server closed the WebSocket (code, reason) or dropped the connection (None)."""

    def __init__(self, code=None, reason=""):
        super().__init__(code, reason)
        self.code = code
        self.reason = reason


class WebSocket:
    def __init__(self, port, path, answer_pings=True):
        self.answer_pings = answer_pings
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n" % (path, port, key))
        self.sock.sendall(request.encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        if " 101 " not in lines[0] + " ":
            raise AssertionError("no WebSocket upgrade: " + lines[0])
        accept = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        headers = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip()
                   for l in lines[1:] if ":" in l}
        if headers.get("sec-websocket-accept") != accept:
            raise AssertionError("wrong Sec-WebSocket-Accept")
        self.pings = 0
        self.deadline = 0.0

    def _frame(self, opcode, payload):
        mask = os.urandom(4)
        length = len(payload)
        if length < 126:
            head = struct.pack(">BB", 0x80 | opcode, 0x80 | length)
        elif length < 65536:
            head = struct.pack(">BBH", 0x80 | opcode, 0x80 | 126, length)
        else:
            head = struct.pack(">BBQ", 0x80 | opcode, 0x80 | 127, length)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload)) \
            if length < 4096 else _mask_fast(payload, mask)
        self.sock.sendall(head + mask + masked)

    def send(self, message):
        self._frame(0x2, cbor_encode(message))

    def send_text(self, text):
        self._frame(0x1, text.encode())

    def close(self, code=1000):
        try:
            self._frame(0x8, struct.pack(">H", code))
        except OSError:
            pass
        self.sock.close()

    def _read(self, count):
        while len(self.buffer) < count:
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise socket.timeout("nothing in time")
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                chunk = b""
            if not chunk:
                raise Closed()
            self.buffer += chunk
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def _read_frame(self):
        b0, b1 = self._read(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        if b1 & 0x80:
            raise AssertionError("the server masked a frame")
        return b0 & 0x80, b0 & 0x0F, self._read(length)

    def receive(self, timeout=10.0):
        """The next message, decoded; answers pings; raises Closed or socket.timeout."""
        self.deadline = time.monotonic() + timeout
        message = b""
        while True:
            final, opcode, payload = self._read_frame()
            if opcode == 0x9:
                self.pings += 1
                if self.answer_pings:
                    self._frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            if opcode == 0x8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None
                raise Closed(code, payload[2:].decode("utf-8", "replace"))
            if opcode == 0x1:
                raise AssertionError("the server sent a text message")
            message += payload
            if final:
                return cbor_decode(message)


def _mask_fast(payload, mask):
    count = len(payload)
    key = int.from_bytes((mask * (count // 4 + 1))[:count], "big")
    return (int.from_bytes(payload, "big") ^ key).to_bytes(count, "big")


# ------------------------------------------------------------------ the protocol

class Scram:
    """The client side of SCRAM-SHA-256 (RFC 5802, RFC 7677), without channel binding."""

    def __init__(self, user, password, nonce=None):
        self.password = unicodedata.normalize("NFKC", password).encode("utf-8")
        self.nonce = nonce or base64.b64encode(secrets.token_bytes(18)).decode()
        self.first_bare = "n=%s,r=%s" % (user.replace("=", "=3D").replace(",", "=2C"), self.nonce)
        self.server_signature = None

    def client_first(self):
        return "n,," + self.first_bare

    def client_final(self, server_first):
        attributes = dict(part.split("=", 1) for part in server_first.split(","))
        assert attributes["r"].startswith(self.nonce) and len(attributes["r"]) > len(self.nonce)
        iterations = int(attributes["i"])
        assert iterations >= ITERATIONS, "a server asking for few rounds"
        salted = hashlib.pbkdf2_hmac("sha256", self.password, base64.b64decode(attributes["s"]),
                                     iterations)
        without_proof = "c=biws,r=" + attributes["r"]
        auth = ",".join([self.first_bare, server_first, without_proof]).encode()
        client_key = hmac.new(salted, b"Client Key", "sha256").digest()
        signature = hmac.new(hashlib.sha256(client_key).digest(), auth, "sha256").digest()
        server_key = hmac.new(salted, b"Server Key", "sha256").digest()
        self.server_signature = hmac.new(server_key, auth, "sha256").digest()
        proof = bytes(a ^ b for a, b in zip(client_key, signature))
        return without_proof + ",p=" + base64.b64encode(proof).decode()

    def verify(self, server_final):
        return server_final == "v=" + base64.b64encode(self.server_signature).decode()


def verifier_for(password, salt, iterations=ITERATIONS):
    """What the server keeps: stored key and server key."""
    salted = hashlib.pbkdf2_hmac("sha256", unicodedata.normalize("NFKC", password).encode(),
                                 salt, iterations)
    client_key = hmac.new(salted, b"Client Key", "sha256").digest()
    return hashlib.sha256(client_key).digest(), hmac.new(salted, b"Server Key", "sha256").digest()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def new_session_id():
    return b64url(secrets.token_bytes(16))


def png(width, height, claimed=None):
    """A grey PNG file of width x height; its header may claim another size."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    w, h = claimed or (width, height)
    rows = b"".join(b"\x00" + b"\x80" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def profile(name, color=0, room="Lab"):
    return {"name": name, "color": color, "room": room, "scene": "", "crc": 0,
            "hmd": False, "dev": "Python"}


class Participant:
    """One connection: the hello sent, welcome and first list read (unless refused)."""

    def __init__(self, port, session_id, name, password=None, color=0,
                 answer_pings=True, version=VERSION, answer=None, seat=None, ruid=None, feat=None):
        self.ws = WebSocket(port, "/session/" + session_id, answer_pings)
        hello = {"t": "hello", "v": version, "sid": session_id}
        if feat is not None:
            hello["feat"] = feat
        if seat is not None:
            hello["seat"] = seat
        if ruid is not None:
            hello["ruid"] = ruid
        self.scram = None
        if password is not None:
            self.scram = Scram(session_id, password)
            hello["scram"] = self.scram.client_first()
        hello.update(profile(name, color))
        self.ws.send(hello)
        self.uid = None
        self.users = {}  # uid -> entry, kept from participants, participant, participant-left
        self.refusal = None
        self.challenge = self.answer = None
        first = self.ws.receive()
        if first["t"] == "challenge":
            self.challenge = first["scram"]
            self.answer = answer(self.challenge) if answer else \
                self.scram.client_final(self.challenge)
            self.ws.send({"t": "auth", "scram": self.answer})
            first = self.ws.receive()
        if first["t"] == "refused":
            self.refusal = first
            return
        assert first["t"] == "welcome", first
        if self.scram:
            assert self.scram.verify(first["scram"]), "the server did not prove the verifier"
        assert first["v"] == VERSION and first["uid"] != 0 and first["hb"] > 0, first
        self.uid = first["uid"]
        self.heartbeat = first["hb"]
        self.seat = first.get("seat")
        self.features = first.get("feat", 0)
        listed = self.ws.receive()
        assert listed["t"] == "participants", listed
        self.users = {u["uid"]: u for u in listed["users"]}
        assert self.uid in self.users, listed

    def wait_for(self, predicate, timeout=10.0):
        """Reads until a message satisfies predicate; keeps the participant list up to date."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            try:
                if left <= 0:
                    raise socket.timeout()
                message = self.ws.receive(left)
            except socket.timeout:
                raise AssertionError("the awaited message did not come") from None
            if message["t"] == "participants":
                raise AssertionError("a second full list")
            if message["t"] == "participant":
                self.users[message["uid"]] = {k: v for k, v in message.items() if k != "t"}
            if message["t"] == "participant-left":
                self.users.pop(message["uid"], None)
            if predicate(message):
                return message

    def wait_for_users(self, predicate, timeout=10.0):
        """Reads until the participant list satisfies predicate; returns the list."""
        if not predicate(self.users):
            self.wait_for(lambda m: m["t"].startswith("participant") and predicate(self.users),
                          timeout)
        return dict(self.users)

    def closed(self, timeout=10.0):
        """Reads until the server closes; the Closed exception, or None if it timed out."""
        try:
            self.wait_for(lambda m: False, timeout)
        except Closed as closed:
            return closed
        except AssertionError:
            return None


def register(port, session_id, password, iterations=ITERATIONS, salt=None):
    """Registers a protected session; the close code (1000 when stored)."""
    ws = WebSocket(port, "/session/" + session_id)
    salt = salt or secrets.token_bytes(16)
    stored_key, server_key = verifier_for(password, salt, iterations)
    ws.send({"t": "register", "v": VERSION, "sid": session_id, "salt": salt, "it": iterations,
             "skey": stored_key, "svk": server_key})
    try:
        while True:
            answer = ws.receive()
            if answer["t"] == "registered":
                assert answer["sid"] == session_id
    except Closed as closed:
        return closed.code
    finally:
        ws.close()


class ServerProcess:
    def __init__(self, *arguments):
        # KALVO_SERVER_ARGUMENTS: the same tests against another configuration
        # of the server (its number of threads, say).
        configuration = os.environ.get("KALVO_SERVER_ARGUMENTS", "").split()
        self.process = subprocess.Popen([SERVER, "--port", "0", "--database", ":memory:",
                                         *configuration, *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        line = self.process.stdout.readline()
        found = re.search(r":(\d+)\s*$", line)
        if not found:
            self.stop()
            raise AssertionError("kvsession-server did not start: %r" % line)
        self.port = int(found.group(1))

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class ProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def join(self, session_id, name, **kwargs):
        participant = Participant(self.server.port, session_id, name, **kwargs)
        self.addCleanup(participant.ws.close)
        return participant

    def assertRefused(self, participant, code):
        self.assertIsNotNone(participant.refusal, "not refused")
        self.assertEqual(participant.refusal["code"], code, participant.refusal)
        self.assertTrue(participant.refusal["reason"])
        closed = participant.closed()
        self.assertIsNotNone(closed, "no close after the refusal")
        self.assertEqual(closed.code, code)

    # ------------------------------------------------------------- membership

    def test_join_profile_and_leave(self):
        sid = new_session_id()
        a = self.join(sid, "Ada")
        self.assertEqual(a.uid, 1)
        self.assertEqual(a.users[a.uid]["name"], "Ada")
        self.assertEqual(a.users[a.uid]["color"], PALETTE_RED, "alpha 0 gets the first free colour")

        b = self.join(sid, "Bob")
        self.assertEqual(b.uid, 2)
        self.assertEqual(sorted(b.users), [a.uid, b.uid])
        arrival = a.wait_for(lambda m: m["t"] == "participant")
        self.assertEqual(arrival["uid"], b.uid)
        seen = a.users
        self.assertEqual(seen[b.uid]["color"], PALETTE_ORANGE)
        self.assertEqual(seen[b.uid]["dev"], "Python")

        a.ws.send({"t": "profile", **profile("Ada Lovelace", 0xFF102030, "Hall")})
        seen = b.wait_for_users(lambda users: users[a.uid]["name"] == "Ada Lovelace")
        self.assertEqual(seen[a.uid]["color"], 0xFF102030)
        self.assertEqual(seen[a.uid]["room"], "Hall")
        echo = a.wait_for(lambda m: m["t"] == "participant")  # the changer hears it too
        self.assertEqual((echo["uid"], echo["name"]), (a.uid, "Ada Lovelace"))

        # Leaving for good: "leave", then the close.
        b.ws.send({"t": "leave"})
        b.ws.close(1000)
        left = a.wait_for(lambda m: m["t"] == "participant-left")
        self.assertEqual(left["uid"], b.uid)
        self.assertEqual(sorted(a.users), [a.uid])

    def test_strict_messages_are_refused(self):
        sid = new_session_id()
        emoji = "\U0001F600"
        cases = [
            # (profile fields, refused?)
            ({"name": emoji * 128}, False),   # 256 UTF-16 code units
            ({"name": "\u00e9" * 256}, False),  # 512 bytes of UTF-8, 256 units
            ({"name": emoji * 129}, True),    # 258 units
            ({"room": "x" * 257}, True),
            ({"uid": 7}, True),               # the server sets the id
            ({"color": -1}, True),
        ]
        for fields, refused in cases:
            with self.subTest(fields=str(fields)[:40]):
                p = self.join(sid, "Probe")
                p.ws.send({"t": "profile", **profile("Probe"), **fields})
                if refused:
                    refusal = p.wait_for(lambda m: m["t"] == "refused")
                    self.assertEqual(refusal["code"], 4400)
                    self.assertEqual(refusal.get("rc"), "bad-message")
                    self.assertEqual(p.closed().code, 4400)
                else:
                    name = fields["name"]
                    users = p.wait_for_users(lambda users: users[p.uid]["name"] == name)
                    self.assertEqual(users[p.uid]["name"], name)
                p.ws.close()

    def test_refusals_before_admission(self):
        # The id exactly as sent: no escapes, no query, no more path.
        for path in ("/session/bad%20id", "/session/ab%63", "/session/abc?x=1",
                     "/session/abc/more"):
            wrong_path = WebSocket(self.server.port, path)
            self.assertEqual(wrong_path.receive()["code"], 4400, path)
            wrong_path.close()

        old = self.join(new_session_id(), "Old", version=99)
        self.assertTrue(old.refusal.get("vm"))
        self.assertEqual(old.refusal.get("sv"), VERSION)
        self.assertRefused(old, 4401)

        text = WebSocket(self.server.port, "/session/" + new_session_id())
        text.send_text("hello")
        with self.assertRaises(Closed) as closed:
            while True:
                text.receive()
        self.assertEqual(closed.exception.code, 4400)
        text.close()

    def test_malformed_greetings(self):
        sid = new_session_id()
        # A map with a key twice is malformed, whichever value was meant.
        hello = cbor_encode({"t": "hello", "v": VERSION, "sid": sid, **profile("Twice")})
        twice = bytes([hello[0] + 1]) + hello[1:] + cbor_encode("sid") + cbor_encode("other")
        ws = WebSocket(self.server.port, "/session/" + sid)
        ws._frame(0x2, twice)
        self.assertEqual(ws.receive()["code"], 4400)
        ws.close()
        # A message over the limit (1 MiB) is refused with 4400, in one frame or several.
        big = Participant(self.server.port, sid, "Big")
        self.addCleanup(big.ws.close)
        big.ws._frame(0x2, b"\xa1" + cbor_encode("t") + cbor_encode("x" * (1024 * 1024 + 10)))
        self.assertEqual(big.wait_for(lambda m: m["t"] == "refused")["code"], 4400)
        self.assertEqual(big.closed().code, 4400)

    def test_poses_reach_the_others_under_their_senders_id(self):
        sid = new_session_id()
        a = self.join(sid, "Ada")
        b = self.join(sid, "Bob")
        a.wait_for_users(lambda users: b.uid in users)
        # Integers and floats are both numbers; "from" is the server's to set.
        a.ws.send({"t": "pose", "pos": [1250, -3.5, 10.25], "rot": [0, 0, 0, 1], "fov": 37.5,
                   "ptr": [1, 2, 3], "from": b.uid})
        poses = b.wait_for(lambda m: m["t"] == "poses"
                           and any(p["from"] == a.uid for p in m["list"]))
        mine = [p for p in poses["list"] if p["from"] == a.uid][0]
        self.assertEqual(mine["pos"], [1250, -3.5, 10.25])
        self.assertEqual(mine["fov"], 37.5)
        self.assertEqual(mine["ptr"], [1, 2, 3])
        self.assertFalse(any(p["from"] == b.uid for p in poses["list"]), "a pose claimed another id")
        # A newcomer gets everyone's last pose right after its list.
        c = self.join(sid, "Cem")
        first = c.wait_for(lambda m: m["t"] == "poses")
        self.assertEqual([p["from"] for p in first["list"]], [a.uid])
        # Out of reach, or not finite: malformed, refused with 4400.
        a.ws.send({"t": "pose", "pos": [0, 1e10, 0], "rot": [0, 0, 0, 1], "fov": 45})
        self.assertEqual(a.closed().code, 4400)

    def test_poses_are_relayed_as_sent_within_their_bounds(self):
        sid = new_session_id()
        a = self.join(sid, "Ada")
        b = self.join(sid, "Bob")
        a.wait_for_users(lambda users: b.uid in users)
        # Nobody has posed: Bob's list is followed by no poses but by the
        # session's notes (none); the next thing he hears is Ada's change.
        notes = b.ws.receive()
        self.assertEqual((notes["t"], notes["list"], notes["first"], notes["last"]), ("notes", [], True, True))
        a.ws.send({"t": "profile", **profile("Ada Lovelace")})
        self.assertEqual(b.ws.receive()["t"], "participant")
        # A rotation that cannot be normalised, a field of view of 0 and
        # below: finite and in reach, so relayed as they are.
        for rot, fov in (([0, 0, 0, 0], 0), ([0, 0, 0, 2], -30.5)):
            a.ws.send({"t": "pose", "pos": [1, 2, 3], "rot": rot, "fov": fov})
            poses = b.wait_for(lambda m: m["t"] == "poses")
            self.assertEqual(poses["list"], [{"pos": [1, 2, 3], "rot": rot, "fov": fov, "from": a.uid}])

    def test_a_seat_taken_over_does_not_come_back_to_the_old_connection(self):
        sid = new_session_id()
        ada = self.join(sid, "Ada")
        bob = self.join(sid, "Bob")
        ada.wait_for_users(lambda users: bob.uid in users)
        # Another connection with Ada's token takes her seat; the old one is
        # cut without a close frame.
        taker = self.join(sid, "Ada", seat=ada.seat, ruid=ada.uid)
        self.assertEqual(taker.uid, ada.uid)
        self.assertNotEqual(taker.seat, ada.seat)
        closed = ada.closed()
        self.assertIsNotNone(closed)
        self.assertIsNone(closed.code, "cut without a close frame")
        # Her old token is used up: coming back with it is coming as a newcomer.
        again = self.join(sid, "Ada", seat=ada.seat, ruid=ada.uid)
        self.assertIsNone(again.refusal)
        self.assertNotEqual(again.uid, ada.uid)
        users = taker.wait_for_users(lambda users: again.uid in users)
        self.assertIn(taker.uid, users)
        self.assertFalse(users[taker.uid].get("away", False))

    def test_end_for_all(self):
        sid = new_session_id()
        a = self.join(sid, "Ada")
        b = self.join(sid, "Bob")
        a.ws.send({"t": "end"})
        ended = b.wait_for(lambda m: m["t"] == "ended")
        self.assertEqual(ended["uid"], a.uid)
        self.assertEqual(b.closed().code, 4410)
        self.assertRefused(self.join(sid, "Late"), 4410)

    # ----------------------------------------------------------- review notes

    def test_notes_are_added_commented_and_read(self):
        sid = new_session_id()
        a = self.join(sid, "Ada")
        b = self.join(sid, "Bob")
        a.wait_for_users(lambda users: b.uid in users)
        note_id = str(uuid.uuid4())
        snap = png(4, 3)
        a.ws.send({"t": "note-add", "note": {"id": note_id, "title": "Crack", "by": "Mallory", "n": 7,
                                             "pt": [1200, 300, 45.5], "snap": snap}})
        for p in (a, b):
            note = p.wait_for(lambda m: m["t"] == "note")["note"]
            self.assertEqual((note["id"], note["n"], note["by"], note["own"], note["st"], note["title"]),
                             (note_id, 1, "Ada", a.uid, "open", "Crack"))
            self.assertEqual((note["pt"], note["snap"], note["color"]), ([1200, 300, 45.5], snap, PALETTE_RED))
        b.ws.send({"t": "note-comment", "id": note_id, "text": "Seen."})
        commented = a.wait_for(lambda m: m["t"] == "note")
        self.assertEqual(commented["from"], b.uid)
        self.assertEqual([(c["by"], c["text"]) for c in commented["note"]["com"]], [("Bob", "Seen.")])
        self.assertNotIn("snap", commented["note"], "a comment does not send the image again")
        # Only the author removes; a PNG whose header claims 50000 x 50000 pixels is refused.
        b.ws.send({"t": "note-remove", "id": note_id})
        refused = b.wait_for(lambda m: m["t"] == "note-refused")
        self.assertEqual((refused["rc"], refused["ref"]), ("not-author", note_id))
        a.ws.send({"t": "note-add", "note": {"id": str(uuid.uuid4()), "snap": png(1, 1, (50000, 50000))}})
        self.assertEqual(a.wait_for(lambda m: m["t"] == "note-refused")["rc"], "snapshot-too-many-pixels")
        a.ws.send({"t": "measure-add", "m": {"id": str(uuid.uuid4()), "a": [0, 0, 0], "b": [3000, 4000, 0]}})
        self.assertEqual(b.wait_for(lambda m: m["t"] == "measure")["m"]["by"], "Ada")
        # A latecomer reads them all.
        c = self.join(sid, "Cem")
        listed = c.wait_for(lambda m: m["t"] == "notes")
        self.assertTrue(listed["first"] and listed["last"])
        self.assertEqual([(n["id"], n["snap"], len(n["com"])) for n in listed["list"]], [(note_id, snap, 1)])
        self.assertEqual([m["b"] for m in listed["meas"]], [[3000, 4000, 0]])

    # --------------------------------------------------------------- password

    def test_worked_example_of_the_document(self):
        # RFC 7677 section 3, then the document's own example.
        rfc = Scram("user", "pencil", "rOprNGfwEbeRWgbNEkqO")
        self.assertEqual(rfc.client_first(), "n,,n=user,r=rOprNGfwEbeRWgbNEkqO")
        global ITERATIONS
        kept, ITERATIONS = ITERATIONS, 4096
        try:
            final = rfc.client_final("r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                     "s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096")
        finally:
            ITERATIONS = kept
        self.assertEqual(final, "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=")
        self.assertTrue(rfc.verify("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="))

        ours = Scram("q7Zb0Kx3T9mRw2LsYc4ZkA", "Blue-Falcon-42", "fyko+d2lbbFgONRv9qkxdawL")
        stored, server = verifier_for("Blue-Falcon-42", b"kalvo-salt-01234")
        self.assertEqual(stored.hex(),
                         "b1c1323920d5160a284381d5d28037d08528aafa37a44b460c53337a384301db")
        self.assertEqual(server.hex(),
                         "5dc89275e3bd75f1fd10dc2bf4aad6066156a0c0eb4a2bd34a5d0d23e44ad1e6")
        final = ours.client_final("r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7jQ0Iw==,"
                                  "s=a2Fsdm8tc2FsdC0wMTIzNA==,i=600000")
        self.assertEqual(final, "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7jQ0Iw==,"
                                "p=MIhr1ABBMGbSKLDdV2m2vvBklREqWbMeo1eBRQnfWLs=")
        self.assertTrue(ours.verify("v=seMXRFjwXNqttWWYVeC6+nyIWRzILRFPe/W2AdJcgT4="))

    def test_password_join(self):
        sid = new_session_id()
        self.assertEqual(register(self.server.port, sid, "s\u00e9same"), 1000)
        first = self.join(sid, "Owner", password="s\u00e9same")
        self.assertIsNone(first.refusal)
        second = self.join(sid, "Guest", password="se\u0301same")  # the same after NFKC
        self.assertIsNone(second.refusal)
        first.wait_for_users(lambda users: second.uid in users)

        self.assertRefused(self.join(sid, "Guesser", password="sesame"), 4403)
        self.assertRefused(self.join(sid, "No address part"), 4402)
        # What an eavesdropper saw of the first join opens nothing.
        replay = self.join(sid, "Replay", password="x", answer=lambda challenge: first.answer)
        self.assertRefused(replay, 4403)
        # A protected address the server does not know.
        self.assertRefused(self.join(new_session_id(), "Unknown", password="x"), 4404)
        # The id is taken; weak registrations are malformed.
        self.assertEqual(register(self.server.port, sid, "other"), 4409)
        self.assertEqual(register(self.server.port, new_session_id(), "x", iterations=1000), 4400)
        self.assertEqual(register(self.server.port, "team", "x"), 4400)

    def test_password_check_only(self):
        sid = new_session_id()
        self.assertEqual(register(self.server.port, sid, "pw"), 1000)
        for password, expected in (("pw", "verified"), ("wrong", "refused")):
            scram = Scram(sid, password)
            ws = WebSocket(self.server.port, "/session/" + sid)
            hello = {"t": "hello", "v": VERSION, "sid": sid, "scram": scram.client_first(),
                     "chk": True}
            hello.update(profile("Check"))
            ws.send(hello)
            challenge = ws.receive()
            self.assertEqual(challenge["t"], "challenge")
            ws.send({"t": "auth", "scram": scram.client_final(challenge["scram"])})
            answer = ws.receive()
            self.assertEqual(answer["t"], expected)
            if expected == "verified":
                self.assertTrue(scram.verify(answer["scram"]))
            with self.assertRaises(Closed) as closed:
                ws.receive()
            self.assertEqual(closed.exception.code, 1000 if expected == "verified" else 4403)
            ws.close()
        # Nobody joined.
        probe = self.join(sid, "Owner", password="pw")
        self.assertEqual(probe.uid, 1)

    # ----------------------------------------------------------------- scenes

    def test_scene_transfer_with_acknowledgements(self):
        sid = new_session_id()
        sender = self.join(sid, "Sender")
        receiver = self.join(sid, "Receiver")
        sender.wait_for_users(lambda users: receiver.uid in users)
        scene = os.urandom(20 * CHUNK + 1234)  # more than one window
        received = {}

        def receive():
            try:
                offer = receiver.wait_for(lambda m: m["t"] == "scene-offer")
                received["offer"] = offer
                data = bytearray()
                while True:
                    m = receiver.wait_for(lambda m: m["t"] in ("scene-chunk", "scene-done",
                                                               "scene-abort"))
                    if m["t"] != "scene-chunk":
                        received["end"] = m
                        break
                    assert m["off"] == len(data) and m["from"] == sender.uid, m
                    data += m["data"]
                    receiver.ws.send({"t": "scene-ack", "id": m["id"], "from": m["from"],
                                      "off": len(data)})
                received["data"] = bytes(data)
            except Exception as error:  # reported by the main thread
                received["error"] = error

        thread = threading.Thread(target=receive, daemon=True)
        thread.start()
        # "from" written by a sender is replaced by the server.
        sender.ws.send({"t": "scene-offer", "id": 5, "file": "cube.obj", "size": len(scene),
                        "from": 99})
        sent = acked = 0
        most_ahead = 0
        done_sent = False
        while acked < len(scene):
            while sent < len(scene) and sent - acked < WINDOW:
                piece = scene[sent:sent + CHUNK]
                sender.ws.send({"t": "scene-chunk", "id": 5, "off": sent, "data": piece})
                sent += len(piece)
                most_ahead = max(most_ahead, sent - acked)
            if sent == len(scene) and not done_sent:
                sender.ws.send({"t": "scene-done", "id": 5, "sha": hashlib.sha256(scene).digest()})
                done_sent = True
            ack = sender.wait_for(lambda m: m["t"] in ("scene-ack", "scene-abort"))
            self.assertEqual(ack["t"], "scene-ack", ack)
            self.assertEqual(ack["from"], 0)
            self.assertGreaterEqual(ack["off"], acked, "acknowledgements only grow")
            self.assertLessEqual(ack["off"], sent)
            acked = ack["off"]
        thread.join(30)
        self.assertFalse(thread.is_alive())
        self.assertNotIn("error", received)
        self.assertLessEqual(most_ahead, WINDOW + CHUNK)
        self.assertEqual(received["offer"]["from"], sender.uid)
        self.assertEqual(received["offer"]["file"], "cube.obj")
        self.assertEqual(received["offer"]["size"], len(scene))
        self.assertEqual(received["end"]["t"], "scene-done")
        self.assertEqual(received["end"]["sha"], hashlib.sha256(scene).digest())
        self.assertEqual(received["data"], scene)

        # Complete: the same sender may offer again, and an empty scene is acknowledged once.
        sender.ws.send({"t": "scene-offer", "id": 6, "file": "empty.obj", "size": 0})
        sender.ws.send({"t": "scene-done", "id": 6, "sha": hashlib.sha256(b"").digest()})
        ack = sender.wait_for(lambda m: m["t"] in ("scene-ack", "scene-abort"))
        self.assertEqual((ack["t"], ack["id"], ack["off"]), ("scene-ack", 6, 0))

    def test_sender_ignoring_the_window_is_stopped(self):
        sid = new_session_id()
        sender = self.join(sid, "Hasty")
        receiver = self.join(sid, "Slow")
        sender.wait_for_users(lambda users: receiver.uid in users)
        sender.ws.send({"t": "scene-offer", "id": 1, "file": "big.obj", "size": 64 * CHUNK})
        piece = bytes(CHUNK)
        for index in range(33):  # 8.25 MiB with no acknowledgement
            sender.ws.send({"t": "scene-chunk", "id": 1, "off": index * CHUNK, "data": piece})
        stop = sender.wait_for(lambda m: m["t"] == "scene-abort")
        self.assertEqual((stop["id"], stop["from"]), (1, 0))
        self.assertIn("faster", stop["reason"])
        told = receiver.wait_for(lambda m: m["t"] == "scene-abort")
        self.assertEqual((told["id"], told["from"]), (1, sender.uid))
        # A second offer while the first runs is refused; after the stop it is not.
        sender.ws.send({"t": "scene-offer", "id": 2, "file": "a.obj", "size": 1})
        sender.ws.send({"t": "scene-offer", "id": 3, "file": "b.obj", "size": 1})
        busy = sender.wait_for(lambda m: m["t"] == "scene-abort")
        self.assertEqual(busy["id"], 3)
        self.assertIn("already", busy["reason"])
        relayed = receiver.wait_for(lambda m: m["t"] == "scene-offer")
        self.assertEqual(relayed["id"], 2)


    # ----------------------------------------------------- scene features

    def test_scene_answers_leave_out_who_holds_it(self):
        sid = new_session_id()
        sender = self.join(sid, "Sender", feat=3)
        holder = self.join(sid, "Holder", feat=3)
        partly = self.join(sid, "Partly", feat=1)
        older = self.join(sid, "Older")
        # Only what was offered is agreed; a hello without feat sees no feat.
        self.assertEqual((sender.features, partly.features, older.features), (3, 1, 0))
        sender.wait_for_users(lambda users: len(users) == 4)
        scene = os.urandom(3 * CHUNK + 77)
        sha = hashlib.sha256(scene).digest()
        sender.ws.send({"t": "scene-offer", "id": 4, "file": "hull.obj", "size": len(scene),
                        "sha": sha})
        for who, answer in ((holder, len(scene)), (partly, CHUNK)):
            offer = who.wait_for(lambda m: m["t"] == "scene-offer")
            self.assertEqual(offer["sha"], sha)
            who.ws.send({"t": "scene-have", "id": 4, "from": offer["from"], "off": answer})
        self.assertNotIn("sha", older.wait_for(lambda m: m["t"] == "scene-offer"))
        # The older receiver holds nothing and reads no zstd: from 0, raw.
        start = sender.wait_for(lambda m: m["t"] in ("scene-start", "scene-abort"))
        self.assertEqual((start["t"], start["id"], start["off"], start["had"], start["z"]),
                         ("scene-start", 4, 0, 1, False))
        for offset in range(0, len(scene), CHUNK):
            sender.ws.send({"t": "scene-chunk", "id": 4, "off": offset,
                            "data": scene[offset:offset + CHUNK]})
        sender.ws.send({"t": "scene-done", "id": 4, "sha": sha})
        for who in (partly, older):
            data = bytearray()
            while True:
                m = who.wait_for(lambda m: m["t"] in ("scene-chunk", "scene-done", "scene-abort"))
                if m["t"] != "scene-chunk":
                    break
                data += m["data"]
                who.ws.send({"t": "scene-ack", "id": 4, "from": m["from"], "off": len(data)})
            self.assertEqual((m["t"], bytes(data)), ("scene-done", scene))
        ack = sender.wait_for(lambda m: m["t"] == "scene-ack" and m["off"] == len(scene))
        self.assertEqual(ack["id"], 4)
        # The holder got nothing of it: the next scene message it sees is of the next offer.
        sender.ws.send({"t": "scene-offer", "id": 5, "file": "next.obj", "size": 0})
        self.assertEqual(holder.wait_for(lambda m: m["t"].startswith("scene-"))["id"], 5)

    def test_compressed_chunks_count_the_bytes_they_hold(self):
        sid = new_session_id()
        sender = self.join(sid, "Sender", feat=3)
        receiver = self.join(sid, "Receiver", feat=3)
        sender.wait_for_users(lambda users: receiver.uid in users)
        size = 4 * CHUNK
        sender.ws.send({"t": "scene-offer", "id": 1, "file": "t.obj", "size": size,
                        "sha": bytes(32)})
        offer = receiver.wait_for(lambda m: m["t"] == "scene-offer")
        receiver.ws.send({"t": "scene-have", "id": 1, "from": offer["from"], "off": 2 * CHUNK})
        start = sender.wait_for(lambda m: m["t"] == "scene-start")
        self.assertEqual((start["off"], start["had"], start["z"]), (2 * CHUNK, 0, True))
        # The server neither reads nor checks the frame: it counts what `len` says.
        sender.ws.send({"t": "scene-chunk", "id": 1, "off": 2 * CHUNK, "data": b"frame",
                        "len": CHUNK})
        chunk = receiver.wait_for(lambda m: m["t"] == "scene-chunk")
        self.assertEqual((chunk["off"], chunk["len"], chunk["data"]), (2 * CHUNK, CHUNK, b"frame"))
        receiver.ws.send({"t": "scene-ack", "id": 1, "from": chunk["from"], "off": 3 * CHUNK})
        ack = sender.wait_for(lambda m: m["t"] == "scene-ack")
        self.assertEqual(ack["off"], 3 * CHUNK)
        # A chunk before the start, or compressed without z, stops the sender; here: out of order.
        sender.ws.send({"t": "scene-chunk", "id": 1, "off": 0, "data": b"x", "len": 1})
        stop = sender.wait_for(lambda m: m["t"] == "scene-abort")
        self.assertIn("order", stop["reason"])


class HeartbeatTest(unittest.TestCase):
    def test_silent_participant_is_dropped_without_close_frame(self):
        server = ServerProcess("--heartbeat", "250", "--seat-grace", "1")
        self.addCleanup(server.stop)
        sid = new_session_id()
        alive = Participant(server.port, sid, "Alive")
        self.addCleanup(alive.ws.close)
        self.assertEqual(alive.heartbeat, 250)
        silent = Participant(server.port, sid, "Silent", answer_pings=False)
        self.addCleanup(silent.ws.close)
        alive.wait_for_users(lambda users: silent.uid in users)
        # Alive answers pings while it waits; Silent reads nothing and answers nothing.
        # Its seat is kept for the grace period first, marked away.
        users = alive.wait_for_users(lambda users: users.get(silent.uid, {}).get("away"), timeout=10)
        self.assertIn(alive.uid, users)
        users = alive.wait_for_users(lambda users: silent.uid not in users, timeout=10)
        self.assertIn(alive.uid, users)
        self.assertGreater(alive.ws.pings, 0)
        closed = silent.closed()
        self.assertIsNotNone(closed)
        self.assertIsNone(closed.code, "dropped without a close frame")


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit("usage: tst_protocol_client.py <kvsession-server>")
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
