#!/usr/bin/python3
"""Simulated reader (incubator / protein auto-reader) for tests and demonstrations.

Speaks the reader protocol on TCP (and optionally on a pty pair standing in for a
serial line): the compatibility probe, ECDH session set-up on secp256k1, request
envelopes with AES-256-CBC payloads and zlib CRC-32, and Modbus RTU functions 3, 6
and 16 on unit 1 (live registers) and unit 2 (stored history).

Written independently of the station's C++ code on purpose: it uses Debian's
python3-cryptography and zlib, so a byte-order slip on either side shows up as a
failed exchange instead of cancelling out.

See README.md beside this file for the command line and the control interface.
"""

import argparse
import calendar
import hashlib
import json
import os
import select
import socket
import struct
import sys
import threading
import time
import tty
import zlib

from cryptography.hazmat.primitives import padding as sym_padding
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import serialization

DEFAULT_CONSTANT_HEX = (
    "5a3c9e1f7b2d4c6e8a0b1d3f5e7c9a2b4d6f8e0a1c3e5b7d9f2a4c6e8b0d1f3a5c7e9b2d4f6a8c0e1b3d5f7a9c2e4b6d"
)

REQUEST_MARKER = 0x40
SESSION_MARKER = 0x41
DEVICE_ERROR_MARKER = 0x45

# Device error codes the firmware answers with.
ERR_BUFFER_LENGTH = 224
ERR_NO_SESSION_KEY = 226
ERR_PUBLIC_PARAM = 245
ERR_DECRYPT = 247
ERR_TICKET = 253
ERR_CRC32 = 254

# name -> (names the discovery service reports, BI positions, PRO positions, model type)
PROFILES = {
    "TEKUPRO": (["QXtekuPRO", "TEKUPRO"], 0, 3, 3),
    "TEKUBIO": (["QXtekuBIO", "TEKUBIO"], 3, 0, 4),
    "QX3676WL": (["QX3676WLLC"], 12, 1, 1),
    "KEx12": (["KEx12"], 12, 1, 1),
    "KEx3": (["KEx3"], 3, 0, 4),
    "VLAx3": (["VLAx3"], 0, 3, 3),
    "KEx12-LCD": (["KEx12-LCD"], 12, 1, 2),
    "QX3676WLLCD": (["QX3676WLLCD"], 12, 1, 2),
    "MEVIBIO": (["QXMeviBIO", "MEVIBIO"], 2, 0, 6),
    "FENRO": (["QXFenro", "FENRO"], 2, 0, 6),
    "DRAVEK": (["QXDravek", "DRAVEK"], 2, 0, 6),
}

RESULT_NAMES = {"positive": 1, "negative": 2, "cancelled": 3}
PRO_RESULT_NAMES = {"negative": 1, "cancelled": 2, "positive": 3, "nopen": 4, "notvalid": 7}

UNIT1_SIZE = 200
POSITION_BLOCK = 60
MAX_READ = 200


class ModbusException(Exception):
    def __init__(self, code):
        super().__init__(code)
        self.code = code


def crc16_modbus(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu(unit, function, payload):
    body = bytes([unit, function]) + payload
    return body + struct.pack("<H", crc16_modbus(body))


def seal(envelope):
    return envelope + struct.pack(">I", zlib.crc32(envelope) & 0xFFFFFFFF)


def envelope_crc_ok(data):
    return len(data) >= 5 and struct.unpack(">I", data[-4:])[0] == zlib.crc32(data[:-4]) & 0xFFFFFFFF


# secp256k1: y^2 = x^3 + 7 over GF(P256K1), group order N256K1.
P256K1 = 2 ** 256 - 2 ** 32 - 977
N256K1 = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def key_with_leading_zero_secret(peer):
    """A private key whose shared x-coordinate with `peer` starts with a zero byte.

    Walks Q, Q + P, Q + 2P, ... with affine additions from one library exchange, so a
    match costs milliseconds instead of hundreds of key generations."""
    numbers = peer.public_numbers()
    px, py = numbers.x, numbers.y
    d = int.from_bytes(os.urandom(32), "big") % (N256K1 - 1) + 1
    x = int.from_bytes(ec.derive_private_key(d, ec.SECP256K1()).exchange(ec.ECDH(), peer), "big")
    y = pow((x * x * x + 7) % P256K1, (P256K1 + 1) // 4, P256K1)  # either root; both are tried below
    for k in range(1, 1 << 16):
        if x != px:
            lam = (y - py) * pow(x - px, -1, P256K1) % P256K1
            x3 = (lam * lam - x - px) % P256K1
            x, y = x3, (lam * (px - x3) - py) % P256K1
        else:
            break
        if x < 1 << 248:
            for candidate in ((d + k) % N256K1, (k - d) % N256K1):
                if candidate:
                    key = ec.derive_private_key(candidate, ec.SECP256K1())
                    if key.exchange(ec.ECDH(), peer)[0] == 0:
                        return key, k
    raise RuntimeError("no key with a leading zero secret found")


def local_now():
    """Reader clocks keep local wall time, counted as if it were UTC."""
    return calendar.timegm(time.localtime())


def result_code(value, names):
    if isinstance(value, str):
        return names[value]
    return int(value)


class Position:
    """One biological-indicator position."""

    def __init__(self):
        self.clear()

    def clear(self):
        self.status = 0
        self.program = 0
        self.result = 0
        self.start = 0
        self.elapsed = 0
        self.stamp = 0
        self.avg_temp = 0
        self.ticket = 0
        self.duration = None
        self.auto_result = None

    def as_dict(self):
        return {k: getattr(self, k) for k in (
            "status", "program", "result", "start", "elapsed", "stamp", "avg_temp", "ticket", "duration")}


class ProPosition:
    """One protein-test position."""

    def __init__(self):
        self.clear()

    def clear(self):
        self.status = 0
        self.program = 0
        self.aux = 0
        self.result = 0
        self.start = 0
        self.elapsed = 0
        self.stamp = 0
        self.avg_temp = 0
        self.level = 0
        self.total = 900
        self.ticket = 0
        self.auto_result = None
        self.auto_level = 0

    def as_dict(self):
        return {k: getattr(self, k) for k in (
            "status", "program", "aux", "result", "start", "elapsed", "stamp", "avg_temp", "level", "total",
            "ticket")}


class Reader:
    """The register model of one reader. Every method runs under `lock`."""

    def __init__(self, profile, model_type=None, serial=123, lote=45):
        names, bi, pro, default_type = PROFILES[profile]
        self.lock = threading.RLock()
        self.profile = profile
        self.reported_name = names[0]
        self.bi = [Position() for _ in range(bi)]
        self.pro = [ProPosition() for _ in range(pro)]
        self.regs = [0] * UNIT1_SIZE
        self.clock_offset = 0  # seconds added to the local wall clock
        self.fixed_clock = None
        self.regs[1] = serial
        self.regs[5], self.regs[6] = 0x0102, 0x0304
        self.regs[2] = 600
        self.regs[11] = 600
        self.regs[14] = lote
        self.regs[15] = default_type if model_type is None else model_type
        self.regs[17] = 100
        for i in range(12):
            self.regs[32 + i] = 4
        self.history = []  # newest first
        self.page_request = [0, 0, 0]
        self.next_ticket = 1000

    # ---- clock ----------------------------------------------------------------
    def now(self):
        base = self.fixed_clock if self.fixed_clock is not None else local_now()
        return int(base + self.clock_offset)

    def set_clock(self, epoch):
        self.fixed_clock = None
        self.clock_offset = int(epoch) - local_now()

    def advance(self, seconds):
        self.clock_offset += int(seconds)
        self.tick()

    # ---- positions ------------------------------------------------------------
    def _ticket(self, value):
        if value is None:
            self.next_ticket += 1
            return self.next_ticket
        return int(value)

    def bi_position(self, pos):
        if not 1 <= pos <= len(self.bi):
            raise ValueError("no biological-indicator position %d on %s" % (pos, self.profile))
        return self.bi[pos - 1]

    def pro_position(self, pos):
        if not 1 <= pos <= len(self.pro):
            raise ValueError("no protein-test position %d on %s" % (pos, self.profile))
        return self.pro[pos - 1]

    def insert(self, pos, program=4, ticket=None, duration=None, result=None, avg_temp=None, elapsed=0):
        p = self.bi_position(pos)
        p.clear()
        p.status = 1
        p.program = int(program)
        p.ticket = self._ticket(ticket)
        p.start = self.now() - int(elapsed)
        p.avg_temp = int(avg_temp if avg_temp is not None else self.regs[11])
        p.duration = None if duration is None else int(duration)
        p.auto_result = None if result is None else result_code(result, RESULT_NAMES)
        self.tick()
        return p.ticket

    def finish(self, pos, result="negative", avg_temp=None):
        p = self.bi_position(pos)
        if p.status != 1:
            raise ValueError("position %d is not incubating" % pos)
        self._finish_bi(pos, p, result_code(result, RESULT_NAMES), avg_temp)

    def _finish_bi(self, pos, p, result, avg_temp=None):
        now = self.now()
        p.elapsed = min(now - p.start, 0xFFFF)
        p.stamp = now
        p.status = 3
        p.result = result
        if avg_temp is not None:
            p.avg_temp = int(avg_temp)
        self.history.insert(0, {
            "duration": p.elapsed, "result": result, "end": now, "avg_temp": p.avg_temp, "ticket": p.ticket,
            "program": p.program, "tube": pos, "level": 0, "threshold": 0})

    def remove(self, pos):
        self.bi_position(pos).clear()

    def pro_start(self, pos, program=8, ticket=None, total=900, result=None, level=0, avg_temp=None, elapsed=0):
        p = self.pro_position(pos)
        p.clear()
        p.status = 2
        p.program = int(program)
        p.ticket = self._ticket(ticket)
        p.total = int(total)
        p.start = self.now() - int(elapsed)
        p.avg_temp = int(avg_temp if avg_temp is not None else self.regs[11])
        p.auto_result = None if result is None else result_code(result, PRO_RESULT_NAMES)
        p.auto_level = int(level)
        self.tick()
        return p.ticket

    def pro_finish(self, pos, result="negative", level=0, aux=0, avg_temp=None):
        p = self.pro_position(pos)
        if p.status != 2:
            raise ValueError("protein position %d is not running" % pos)
        self._finish_pro(pos, p, result_code(result, PRO_RESULT_NAMES), int(level), int(aux), avg_temp)

    def _finish_pro(self, pos, p, result, level, aux=0, avg_temp=None):
        now = self.now()
        p.elapsed = min(now - p.start, 0xFFFF)
        p.stamp = now
        p.status = 3
        p.result = result
        p.level = level
        p.aux = aux
        if avg_temp is not None:
            p.avg_temp = int(avg_temp)
        self.history.insert(0, {
            "duration": p.elapsed, "result": result, "end": now, "avg_temp": p.avg_temp, "ticket": p.ticket,
            "program": p.program, "tube": pos, "level": level, "threshold": self.regs[17]})

    def tick(self):
        """Runs the automatic finishes that are due."""
        now = self.now()
        for i, p in enumerate(self.bi):
            if p.status == 1 and p.duration is not None and p.auto_result is not None \
                    and now - p.start >= p.duration:
                self._finish_bi(i + 1, p, p.auto_result)
        for i, p in enumerate(self.pro):
            if p.status == 2 and p.auto_result is not None and now - p.start >= p.total:
                self._finish_pro(i + 1, p, p.auto_result, p.auto_level)

    # ---- register map ------------------------------------------------------------
    def pro_base(self):
        return POSITION_BLOCK + 8 * len(self.bi)

    def pro_clear_register(self, i):
        if self.regs[15] == 3:
            return POSITION_BLOCK + 11 * i
        return 156 + 11 * i

    def render_unit1(self):
        self.tick()
        r = list(self.regs)
        now = self.now()
        r[3], r[4] = (now >> 16) & 0xFFFF, now & 0xFFFF
        for block in range(POSITION_BLOCK, POSITION_BLOCK + 107):
            r[block] = 0
        for i, p in enumerate(self.bi):
            base = POSITION_BLOCK + 8 * i
            running = p.status == 1
            elapsed = min(now - p.start, 0xFFFF) if running else p.elapsed
            stamp = now if running else p.stamp
            r[base:base + 8] = [
                p.status, elapsed & 0xFFFF, ((p.program & 0xFF) << 8) | (p.result & 0xFF),
                (stamp >> 16) & 0xFFFF, stamp & 0xFFFF, p.avg_temp & 0xFFFF,
                (p.ticket >> 16) & 0xFFFF, p.ticket & 0xFFFF]
        for i, p in enumerate(self.pro):
            base = self.pro_base() + 11 * i
            running = p.status == 2
            elapsed = min(now - p.start, 0xFFFF) if running else p.elapsed
            stamp = now if running else p.stamp
            r[base:base + 11] = [
                p.status, p.program & 0xFFFF, ((p.aux & 0xFF) << 8) | (p.result & 0xFF), elapsed & 0xFFFF,
                (stamp >> 16) & 0xFFFF, stamp & 0xFFFF, p.avg_temp & 0xFFFF, p.level & 0xFFFF,
                p.total & 0xFFFF, (p.ticket >> 16) & 0xFFFF, p.ticket & 0xFFFF]
        return r

    def render_unit2(self):
        r = [0] * 151
        r[0], r[1] = self.page_request[0], self.page_request[1]
        pages = (len(self.history) + 9) // 10
        page = self.page_request[1]
        records = self.history[(page - 1) * 10:page * 10] if page >= 1 else []
        r[2] = len(records)
        r[5] = pages
        for k, rec in enumerate(records):
            base = 10 + 13 * k
            end = int(rec.get("end", 0))
            ticket = int(rec.get("ticket", 0))
            r[base:base + 13] = [
                int(rec.get("duration", 0)) & 0xFFFF, int(rec.get("result", 0)) & 0xFFFF,
                (end >> 16) & 0xFFFF, end & 0xFFFF, int(rec.get("avg_temp", 0)) & 0xFFFF,
                (ticket >> 16) & 0xFFFF, ticket & 0xFFFF, int(rec.get("program", 0)) & 0xFFFF,
                int(rec.get("tube", 0)) & 0xFFFF, int(rec.get("level", 0)) & 0xFFFF, 0,
                int(rec.get("threshold", 0)) & 0xFFFF, 0]
        return r

    def read(self, unit, start, count):
        if not 1 <= count <= MAX_READ:
            raise ModbusException(3)
        regs = self.render_unit1() if unit == 1 else self.render_unit2()
        if start + count > len(regs):
            raise ModbusException(2)
        return regs[start:start + count]

    def write(self, unit, start, values):
        if unit == 2:
            if start + len(values) > 3:
                raise ModbusException(2)
            for i, v in enumerate(values):
                self.page_request[start + i] = v
            return
        if start + len(values) > UNIT1_SIZE:
            raise ModbusException(2)
        for offset, value in enumerate(values):
            self._write_one(start + offset, value)

    def _write_one(self, reg, value):
        # The position block is the reader's own; only the clear registers take a 0.
        block_end = POSITION_BLOCK + 107
        if POSITION_BLOCK <= reg < block_end:
            for i, p in enumerate(self.pro):
                if reg == self.pro_clear_register(i):
                    if value != 0:
                        raise ModbusException(3)
                    p.clear()
                    return
            offset = reg - POSITION_BLOCK
            if offset % 8 == 0 and offset // 8 < len(self.bi):
                if value != 0:
                    raise ModbusException(3)
                self.bi[offset // 8].clear()
                return
            raise ModbusException(2)
        if reg in (3, 4):
            raise ModbusException(2)
        if reg == 18:
            if value == 15:  # start a calibration
                self.regs[19] = 1
                self.regs[20] = self.regs[20] or 370
                self.regs[23] = self.regs[23] or 600
            elif value == 240:  # cancel it
                self.regs[19] = 0
        self.regs[reg] = value & 0xFFFF

    def state(self):
        return {
            "profile": self.profile, "reported_name": self.reported_name, "now": self.now(),
            "general": self.render_unit1()[0:44], "bi": [p.as_dict() for p in self.bi],
            "pro": [p.as_dict() for p in self.pro], "history": list(self.history),
            "page_request": list(self.page_request)}


class Fault:
    KINDS = {
        "silence", "short", "corrupt", "corrupt_rtu", "garbage_payload", "split", "delay", "device_error",
        "wrong_ticket", "forget_session", "exception", "wrong_unit", "wrong_function", "short_data", "bad_echo",
        "drop", "leading_zero_z", "bad_pubkey", "short_pubkey", "probe_silent"}
    DEFAULT_TARGET = {"leading_zero_z": "session", "bad_pubkey": "session", "short_pubkey": "session",
                      "probe_silent": "probe"}

    def __init__(self, entry):
        self.kind = entry["kind"]
        if self.kind not in self.KINDS:
            raise ValueError("unknown fault kind %r" % self.kind)
        self.count = int(entry.get("count", 1))
        self.skip = int(entry.get("skip", 0))  # matching exchanges let through first
        self.function = None if entry.get("function") is None else int(entry["function"])
        self.target = entry.get("on", self.DEFAULT_TARGET.get(self.kind, "request"))
        if self.target not in ("request", "session", "probe", "any"):
            raise ValueError("unknown fault target %r" % self.target)
        self.entry = entry


class Simulator:
    def __init__(self, args):
        self.args = args
        self.reader = Reader(args.model, args.model_type, args.serial_number, args.lote)
        self.constant = bytes.fromhex(args.constant)
        if len(self.constant) != 48:
            raise SystemExit("the session constant must be 48 bytes (96 hexadecimal digits)")
        self.session = None  # {"ticket": bytes, "key": bytes}
        self.faults = []
        self.log_entries = []
        self.log_file = open(args.log, "a", encoding="utf-8") if args.log else None
        self.log_lock = threading.Lock()
        self.stats = {"sessions": 0, "requests": 0, "requests_in_session": 0, "session_at_request": [],
                      "connections": 0, "probes": 0}
        self.channels = set()
        self.channels_lock = threading.Lock()
        self.stop = threading.Event()
        self.triggers = []  # scenario steps waiting for a request count

    # ---- traffic log -----------------------------------------------------------------
    def log(self, kind, **fields):
        entry = {"t": round(time.time(), 6), "mono": round(time.monotonic(), 6), "kind": kind}
        entry.update(fields)
        with self.log_lock:
            entry["n"] = len(self.log_entries)
            self.log_entries.append(entry)
            if self.log_file:
                self.log_file.write(json.dumps(entry) + "\n")
                self.log_file.flush()

    # ---- faults ------------------------------------------------------------------------
    def take_fault(self, target, kinds=None, function=None):
        with self.reader.lock:
            for f in self.faults:
                if f.target in (target, "any") and (kinds is None or f.kind in kinds):
                    if f.function is not None and f.function != function:
                        continue
                    if f.skip > 0:
                        f.skip -= 1
                        continue
                    f.count -= 1
                    if f.count <= 0:
                        self.faults.remove(f)
                    self.log("fault", fault=f.kind, on=target)
                    return f
        return None

    # ---- protocol ----------------------------------------------------------------------
    def handle_chunk(self, chunk, channel):
        if chunk[0] in (REQUEST_MARKER, SESSION_MARKER):
            if chunk[0] == SESSION_MARKER:
                self.handle_session(chunk, channel)
            else:
                self.handle_request(chunk, channel)
            return
        carriage_returns = chunk.count(b"\r")
        self.log("probe", data=chunk.hex(), text=chunk.decode("latin-1"))
        for _ in range(carriage_returns):
            self.stats["probes"] += 1
            if self.take_fault("probe"):
                continue
            channel.send(self.args.probe_answer.encode("latin-1"))

    def device_error(self, channel, code, why):
        self.log("device_error", code=code, why=why)
        channel.send(seal(bytes([DEVICE_ERROR_MARKER]) + struct.pack(">H", code)))

    def handle_session(self, data, channel):
        fault = self.take_fault("session")
        ticket = data[1:5]
        self.log("session_request", size=len(data), ticket=struct.unpack("<I", ticket)[0] if len(ticket) == 4 else None)
        if fault and fault.kind == "silence":
            return
        if fault and fault.kind == "drop":
            channel.close()
            return
        if fault and fault.kind == "device_error":
            self.device_error(channel, int(fault.entry.get("code", ERR_PUBLIC_PARAM)), "injected")
            return
        if not envelope_crc_ok(data):
            self.device_error(channel, ERR_CRC32, "session CRC-32")
            return
        if len(data) != 74:
            self.device_error(channel, ERR_PUBLIC_PARAM, "session request of %d bytes" % len(data))
            return
        try:
            peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256K1(), data[5:70])
        except ValueError:
            self.device_error(channel, ERR_PUBLIC_PARAM, "public key not on the curve")
            return
        if fault is not None and fault.kind == "leading_zero_z":
            own, attempt = key_with_leading_zero_secret(peer)
        else:
            own, attempt = ec.generate_private_key(ec.SECP256K1()), 1
        shared = own.exchange(ec.ECDH(), peer)
        z = shared.lstrip(b"\0")
        key = hashlib.sha256(struct.pack("<H", 48) + self.constant + struct.pack("<H", len(z)) + z).digest()
        own_point = own.public_key().public_bytes(
            serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
        if fault and fault.kind == "bad_pubkey":
            own_point = b"\x04" + bytes(64)
        elif fault and fault.kind == "short_pubkey":
            own_point = own_point[:64]
        with self.reader.lock:
            self.session = {"ticket": ticket, "key": key}
            self.stats["sessions"] += 1
            self.stats["requests_in_session"] = 0
            self.stats["session_at_request"].append(self.stats["requests"])
        self.log("session_open", ticket=struct.unpack("<I", ticket)[0], z_length=len(z), attempts=attempt)
        # The program purges its input right after sending, so answer a little late.
        time.sleep(self.args.session_delay_ms / 1000.0)
        reply = seal(bytes([SESSION_MARKER]) + own_point)
        if fault and fault.kind in ("corrupt", "short", "split", "delay"):
            self.send_faulty(channel, reply, fault)
        else:
            channel.send(reply)

    def peek_function(self, data):
        """The Modbus function of a request envelope, when it can be read."""
        code, plain = self.open_envelope(data, None)
        return plain[1] if code == 0 and len(plain) >= 2 else None

    def handle_request(self, data, channel):
        fault = self.take_fault("request", function=self.peek_function(data))
        with self.reader.lock:
            self.stats["requests"] += 1
            self.stats["requests_in_session"] += 1
            count = self.stats["requests"]
        ticket = struct.unpack("<I", data[1:5])[0] if len(data) >= 5 else None
        if fault and fault.kind == "silence":
            self.log("request", size=len(data), ticket=ticket, answered=False)
            return
        if fault and fault.kind == "drop":
            self.log("request", size=len(data), ticket=ticket, answered=False)
            channel.close()
            return
        if fault and fault.kind == "device_error":
            self.log("request", size=len(data), ticket=ticket)
            self.device_error(channel, int(fault.entry.get("code", ERR_TICKET)), "injected")
            self.after_device_error(int(fault.entry.get("code", ERR_TICKET)))
            self.run_triggers(count)
            return
        if fault and fault.kind == "forget_session":
            with self.reader.lock:
                self.session = None
        code, plain = self.open_envelope(data, fault)
        if code:
            self.log("request", size=len(data), ticket=ticket)
            self.device_error(channel, code, "envelope")
            self.after_device_error(code)
            self.run_triggers(count)
            return
        unit, function = plain[0], plain[1]
        entry = {"size": len(data), "ticket": ticket, "unit": unit, "function": function}
        reply_rtu = self.modbus(unit, function, plain[2:-2], entry, fault)
        self.log("request", **entry)
        if reply_rtu is not None:
            reply = self.seal_reply(reply_rtu, fault)
            if fault and fault.kind in ("corrupt", "short", "split", "delay"):
                self.send_faulty(channel, reply, fault)
            else:
                channel.send(reply)
        self.run_triggers(count)

    def after_device_error(self, code):
        # The firmware forgets its session after the codes that end one.
        if code not in (224, 229, 252, 254, 255):
            with self.reader.lock:
                self.session = None

    def open_envelope(self, data, fault):
        """Checks a request envelope; returns (device error code or 0, plain RTU bytes)."""
        if not envelope_crc_ok(data):
            return ERR_CRC32, b""
        with self.reader.lock:
            session = self.session
        if session is None:
            return ERR_NO_SESSION_KEY, b""
        if data[1:5] != session["ticket"] or (fault and fault.kind == "wrong_ticket"):
            return ERR_TICKET, b""
        payload = data[5:-4]
        if len(payload) < 32 or len(payload) % 16:
            return ERR_BUFFER_LENGTH, b""
        try:
            decryptor = Cipher(algorithms.AES(session["key"]), modes.CBC(payload[:16])).decryptor()
            padded = decryptor.update(payload[16:]) + decryptor.finalize()
            unpadder = sym_padding.PKCS7(128).unpadder()
            plain = unpadder.update(padded) + unpadder.finalize()
        except ValueError:
            return ERR_DECRYPT, b""
        # A wrong key passes the padding check about once in 256 tries; the frame's
        # own CRC tells such garbage from a request the firmware can read.
        if len(plain) < 4 or crc16_modbus(plain[:-2]) != struct.unpack("<H", plain[-2:])[0]:
            return ERR_DECRYPT, b""
        return 0, plain

    def seal_reply(self, reply_rtu, fault):
        with self.reader.lock:
            key = self.session["key"]
        if fault and fault.kind == "corrupt_rtu":
            reply_rtu = reply_rtu[:-1] + bytes([reply_rtu[-1] ^ 0xFF])
        if fault and fault.kind == "garbage_payload":
            return seal(bytes([REQUEST_MARKER]) + os.urandom(int(fault.entry.get("bytes", 24))))
        padder = sym_padding.PKCS7(128).padder()
        padded = padder.update(reply_rtu) + padder.finalize()
        iv = os.urandom(16)
        encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
        return seal(bytes([REQUEST_MARKER]) + iv + encryptor.update(padded) + encryptor.finalize())

    def send_faulty(self, channel, reply, fault):
        kind = fault.kind
        if kind == "corrupt":
            channel.send(reply[:-1] + bytes([reply[-1] ^ 0x01]))
        elif kind == "short":
            channel.send(reply[:int(fault.entry.get("bytes", 3))])
        elif kind == "delay":
            time.sleep(int(fault.entry.get("ms", 500)) / 1000.0)
            channel.send(reply)
        elif kind == "split":
            pieces = max(2, int(fault.entry.get("pieces", 2)))
            gap = int(fault.entry.get("gap_ms", 100)) / 1000.0
            step = (len(reply) + pieces - 1) // pieces
            for i in range(0, len(reply), step):
                if i:
                    time.sleep(gap)
                channel.send(reply[i:i + step])

    def modbus(self, unit, function, data, entry, fault):
        if unit not in (1, 2):
            entry["answered"] = False
            return None  # another unit's request: a Modbus line stays silent
        reply_unit = unit + 1 if fault and fault.kind == "wrong_unit" else unit
        reply_function = function
        if fault and fault.kind == "wrong_function":
            reply_function = 6 if function == 3 else 3
        if fault and fault.kind == "exception":
            code = int(fault.entry.get("code", 2))
            entry["exception"] = code
            return rtu(reply_unit, function | 0x80, bytes([code]))
        try:
            with self.reader.lock:
                if function == 3 and len(data) == 4:
                    start, count = struct.unpack(">HH", data)
                    entry.update(start=start, count=count)
                    values = self.reader.read(unit, start, count)
                    if fault and fault.kind == "short_data":
                        values = values[:-1]
                    # One byte carries the byte count; a long page keeps only its low 8 bits.
                    payload = bytes([(2 * len(values)) & 0xFF]) + b"".join(struct.pack(">H", v) for v in values)
                    return rtu(reply_unit, reply_function, payload)
                if function == 6 and len(data) == 4:
                    reg, value = struct.unpack(">HH", data)
                    entry.update(start=reg, values=[value])
                    self.reader.write(unit, reg, [value])
                    if fault and fault.kind == "bad_echo":
                        value ^= 1
                    return rtu(reply_unit, reply_function, struct.pack(">HH", reg, value))
                if function == 16 and len(data) >= 5:
                    start, count, nbytes = struct.unpack(">HHB", data[:5])
                    values = list(struct.unpack(">%dH" % count, data[5:5 + 2 * count])) \
                        if len(data) == 5 + 2 * count and nbytes == (2 * count) & 0xFF else None
                    entry.update(start=start, count=count, values=values)
                    if values is None or not 1 <= count <= 123:
                        raise ModbusException(3)
                    self.reader.write(unit, start, values)
                    if fault and fault.kind == "bad_echo":
                        count += 1
                    return rtu(reply_unit, reply_function, struct.pack(">HH", start, count))
                if function in (3, 6, 16):
                    raise ModbusException(3)
                raise ModbusException(1)
        except ModbusException as e:
            entry["exception"] = e.code
            return rtu(reply_unit, function | 0x80, bytes([e.code]))

    # ---- scenario --------------------------------------------------------------------------
    def run_triggers(self, count):
        due = []
        with self.reader.lock:
            for step in list(self.triggers):
                if count >= int(step["after_requests"]):
                    self.triggers.remove(step)
                    due.append(step)
        for step in due:
            self.command(step)

    def load_scenario(self, path):
        with open(path, encoding="utf-8") as f:
            scenario = json.load(f)
        steps = scenario["steps"] if isinstance(scenario, dict) else scenario
        timed = []
        for step in steps:
            if "after_requests" in step:
                self.triggers.append(step)
            else:
                timed.append(step)
        timed.sort(key=lambda s: float(s.get("at", 0)))

        def run():
            t0 = time.monotonic()
            for step in timed:
                wait = t0 + float(step.get("at", 0)) - time.monotonic()
                if wait > 0 and self.stop.wait(wait):
                    return
                self.log("scenario", step=step)
                self.command(step)
        threading.Thread(target=run, daemon=True).start()

    # ---- control -------------------------------------------------------------------------
    def command(self, request):
        cmd = request.get("cmd")
        r = self.reader
        with r.lock:
            if cmd == "ping":
                return {"ok": True}
            if cmd == "state":
                s = r.state()
                s["session_open"] = self.session is not None
                s["faults"] = [f.entry for f in self.faults]
                return {"ok": True, "state": s}
            if cmd == "stats":
                return {"ok": True, "stats": json.loads(json.dumps(self.stats))}
            if cmd == "get":
                unit = int(request.get("unit", 1))
                regs = r.render_unit1() if unit == 1 else r.render_unit2()
                start = int(request.get("reg", 0))
                return {"ok": True, "values": regs[start:start + int(request.get("count", 1))]}
            if cmd == "set":
                values = request.get("values", [request.get("value", 0)])
                start = int(request["reg"])
                if int(request.get("unit", 1)) == 2:
                    r.page_request[start:start + len(values)] = [int(v) for v in values]
                else:
                    for i, v in enumerate(values):
                        r.regs[start + i] = int(v) & 0xFFFF
                return {"ok": True}
            if cmd == "insert":
                return {"ok": True, "ticket": r.insert(
                    int(request["pos"]), request.get("program", 4), request.get("ticket"),
                    request.get("duration"), request.get("result"), request.get("avg_temp"),
                    request.get("elapsed", 0))}
            if cmd == "finish":
                r.finish(int(request["pos"]), request.get("result", "negative"), request.get("avg_temp"))
                return {"ok": True}
            if cmd == "remove":
                r.remove(int(request["pos"]))
                return {"ok": True}
            if cmd == "pro_start":
                return {"ok": True, "ticket": r.pro_start(
                    int(request["pos"]), request.get("program", 8), request.get("ticket"),
                    request.get("total", 900), request.get("result"), request.get("level", 0),
                    request.get("avg_temp"), request.get("elapsed", 0))}
            if cmd == "pro_finish":
                r.pro_finish(int(request["pos"]), request.get("result", "negative"), request.get("level", 0),
                             request.get("aux", 0), request.get("avg_temp"))
                return {"ok": True}
            if cmd == "pro_clear":
                r.pro_position(int(request["pos"])).clear()
                return {"ok": True}
            if cmd == "history_add":
                for rec in request.get("records", []):
                    r.history.append(dict(rec))
                return {"ok": True, "records": len(r.history)}
            if cmd == "history_clear":
                r.history.clear()
                return {"ok": True}
            if cmd == "clock":
                if "set" in request:
                    r.set_clock(int(request["set"]))
                if request.get("freeze"):
                    r.fixed_clock = r.now() - r.clock_offset
                if request.get("run"):
                    r.clock_offset = r.now() - local_now()
                    r.fixed_clock = None
                return {"ok": True, "now": r.now()}
            if cmd == "advance":
                r.advance(int(request.get("seconds", 0)))
                return {"ok": True, "now": r.now()}
            if cmd == "fault":
                self.faults.append(Fault(request))
                return {"ok": True}
            if cmd == "faults_clear":
                self.faults.clear()
                return {"ok": True}
            if cmd == "forget_session":
                self.session = None
                return {"ok": True}
        if cmd == "drop":
            with self.channels_lock:
                channels = list(self.channels)
            for c in channels:
                if c.kind == "tcp":
                    c.close()
            return {"ok": True, "dropped": len(channels)}
        if cmd == "log":
            since = int(request.get("since", 0))
            with self.log_lock:
                entries = self.log_entries[since:]
                return {"ok": True, "entries": entries, "next": len(self.log_entries)}
        if cmd == "quit":
            self.stop.set()
            return {"ok": True}
        raise ValueError("unknown command %r" % cmd)

    def serve_control(self, server):
        def client(conn):
            with conn:
                try:
                    serve_lines(conn)
                except OSError:
                    pass  # the control client went away

        def serve_lines(conn):
            f = conn.makefile("rwb")
            for line in f:
                if not line.strip():
                    continue
                try:
                    answer = self.command(json.loads(line))
                except Exception as e:  # the control client gets every error as an answer
                    answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                f.write((json.dumps(answer) + "\n").encode("utf-8"))
                f.flush()
                if self.stop.is_set():
                    return

        while not self.stop.is_set():
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=client, args=(conn,), daemon=True).start()

    # ---- transport -----------------------------------------------------------------------
    def serve_channel(self, channel):
        with self.channels_lock:
            self.channels.add(channel)
        self.stats["connections"] += 1
        self.log("connect", channel=channel.name)
        gap = self.args.frame_gap_ms / 1000.0
        buffer = b""
        try:
            while not self.stop.is_set() and not channel.closed:
                ready = channel.wait(gap if buffer else 0.2)
                if ready:
                    data = channel.recv()
                    if data is None:
                        break
                    buffer += data
                    continue
                if buffer:
                    # A silence ends a frame, as on an RTU line.
                    chunk, buffer = buffer, b""
                    self.handle_chunk(chunk, channel)
        finally:
            self.log("disconnect", channel=channel.name)
            with self.channels_lock:
                self.channels.discard(channel)
            if channel.kind == "tcp":
                channel.close()

    def serve_tcp(self, server):
        while not self.stop.is_set():
            try:
                conn, peer = server.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.serve_channel, args=(TcpChannel(conn, peer),), daemon=True).start()

    def serve_pty(self, channel):
        # The other end may be opened and closed many times; keep serving.
        while not self.stop.is_set():
            self.serve_channel(channel)
            channel.closed = False
            time.sleep(0.05)


class TcpChannel:
    kind = "tcp"

    def __init__(self, conn, peer):
        self.conn = conn
        self.name = "tcp %s:%d" % peer
        self.closed = False
        self.send_lock = threading.Lock()

    def wait(self, timeout):
        try:
            return bool(select.select([self.conn], [], [], timeout)[0])
        except (OSError, ValueError):
            self.closed = True
            return False

    def recv(self):
        try:
            data = self.conn.recv(4096)
        except OSError:
            return None
        return data or None

    def send(self, data):
        with self.send_lock:
            try:
                self.conn.sendall(data)
            except OSError:
                self.closed = True

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self.conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.conn.close()


class PtyChannel:
    kind = "pty"

    def __init__(self):
        self.master, self.slave = os.openpty()
        # No echo and no line editing on the line, whatever the program sets later.
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.name = "pty " + self.path
        self.closed = False

    def wait(self, timeout):
        return bool(select.select([self.master], [], [], timeout)[0])

    def recv(self):
        try:
            data = os.read(self.master, 4096)
        except OSError:
            time.sleep(0.05)
            return b""
        return data

    def send(self, data):
        try:
            os.write(self.master, data)
        except OSError:
            pass

    def close(self):
        pass  # a serial line cannot be dropped from this side


# The control port's commands, for --help; README.md beside this file gives their fields
# and the fault kinds in full.
CONTROL_COMMANDS = [
    ("ping", "", "answer ok"),
    ("state", "", "model, clock, registers 0-43, positions, history, session, pending faults"),
    ("stats", "", "sessions, requests, connections and probes so far"),
    ("get", "unit reg count", "rendered register values"),
    ("set", "unit reg value|values", "store raw register values"),
    ("insert", "pos [program ticket elapsed avg_temp duration result]", "a tube goes in: BI status 1"),
    ("finish", "pos [result avg_temp]", "the BI test ends: status 3, a history record"),
    ("remove", "pos", "the tube comes out: status 0"),
    ("pro_start", "pos [program ticket total elapsed avg_temp result level]", "a protein test starts: status 2"),
    ("pro_finish", "pos [result level aux avg_temp]", "the protein test ends: status 3"),
    ("pro_clear", "pos", "protein position back to status 0"),
    ("history_add", "records", "append older history records"),
    ("history_clear", "", "empty the history"),
    ("clock", "[set freeze run]", "set, stop or restart the reader clock"),
    ("advance", "seconds", "move the clock and the running tests forward"),
    ("fault", "kind [count on function skip ...]", "inject a fault (silence, short, corrupt, delay, drop, ...)"),
    ("faults_clear", "", "drop the pending faults"),
    ("forget_session", "", "drop the reader's session"),
    ("drop", "", "close every TCP connection now"),
    ("log", "[since]", "traffic log entries from an index"),
    ("quit", "", "stop the simulator"),
]


def control_help():
    lines = ["control port: one JSON object per line, such as",
             '  {"cmd": "insert", "pos": 1, "ticket": 301}', "commands (fields in brackets are optional):"]
    for name, fields, effect in CONTROL_COMMANDS:
        lines.append(("  %s %s" % (name, fields)).rstrip())
        lines.append("      " + effect)
    lines.append("The control port is the ready line's control_port. The fields, the fault kinds and")
    lines.append("the scenario file: README.md beside this program.")
    return "\n".join(lines)


def build_parser():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0], epilog=control_help(),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", metavar="ADDR", default="127.0.0.1", help="address to listen on (127.0.0.0/8; default %(default)s)")
    parser.add_argument("--port", metavar="N", type=int, default=24, help="reader port; 0 picks a free one (default %(default)s)")
    parser.add_argument("--control-host", metavar="ADDR", default="127.0.0.1",
                        help="address of the control port (default %(default)s)")
    parser.add_argument("--control-port", metavar="N", type=int, default=0, help="control port; 0 picks a free one (default %(default)s)")
    parser.add_argument("--no-tcp", action="store_true", help="serve no TCP port, only the pty")
    parser.add_argument("--pty", action="store_true", help="also serve on a pty pair (a serial line)")
    parser.add_argument("--pty-link", metavar="PATH", help="symbolic link to create for the pty's device file")
    parser.add_argument("--model", default="QX3676WL", choices=sorted(PROFILES), metavar="NAME",
                        help="model profile: %s (default %%(default)s)" % ", ".join(sorted(PROFILES)))
    parser.add_argument("--model-type", metavar="N", type=int, help="register 15 (default: the profile's)")
    parser.add_argument("--serial-number", metavar="N", type=int, default=123, help="serial number, register 1 (default %(default)s)")
    parser.add_argument("--lote", metavar="N", type=int, default=45, help="lote, register 14 (default %(default)s)")
    parser.add_argument("--constant", metavar="HEX", default=DEFAULT_CONSTANT_HEX,
                        help="session constant, 96 hex digits (default: the station's)")
    parser.add_argument("--scenario", metavar="FILE", help="JSON scenario file: control commands at set times")
    parser.add_argument("--log", metavar="FILE", help="append decoded traffic as JSON lines to this file")
    parser.add_argument("--ready-file", metavar="FILE", help="also write the ready line to this file")
    parser.add_argument("--session-delay-ms", metavar="N", type=int, default=50,
                        help="delay of the session reply in ms (default %(default)s)")
    parser.add_argument("--frame-gap-ms", metavar="N", type=int, default=20,
                        help="silence in ms that ends a received frame (default %(default)s)")
    parser.add_argument("--probe-answer", metavar="TEXT", default="OK\r\n",
                        help="answer to each carriage return of the compatibility probe (default OK CR LF)")
    return parser


def main():
    parser = build_parser()
    args = parser.parse_args()

    sim = Simulator(args)
    # The first use of the crypto library loads it; keep that out of the first session.
    warm = ec.generate_private_key(ec.SECP256K1())
    warm.exchange(ec.ECDH(), warm.public_key())
    Cipher(algorithms.AES(bytes(32)), modes.CBC(bytes(16))).encryptor().update(bytes(16))
    ready = {"ready": True, "model": sim.reader.profile, "reported_name": sim.reader.reported_name,
             "bi": len(sim.reader.bi), "pro": len(sim.reader.pro), "model_type": sim.reader.regs[15],
             "serial": args.serial_number, "lote": args.lote, "pid": os.getpid()}

    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind((args.control_host, args.control_port))
    control.listen(8)
    ready["control_port"] = control.getsockname()[1]
    threading.Thread(target=sim.serve_control, args=(control,), daemon=True).start()

    if not args.no_tcp:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((args.host, args.port))
        server.listen(8)
        ready["host"], ready["port"] = server.getsockname()
        threading.Thread(target=sim.serve_tcp, args=(server,), daemon=True).start()
    if args.pty:
        channel = PtyChannel()
        ready["pty"] = channel.path
        if args.pty_link:
            if os.path.lexists(args.pty_link):
                os.remove(args.pty_link)
            os.symlink(channel.path, args.pty_link)
            ready["pty_link"] = args.pty_link
        threading.Thread(target=sim.serve_pty, args=(channel,), daemon=True).start()
    if args.scenario:
        sim.load_scenario(args.scenario)

    line = json.dumps(ready)
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        os.replace(tmp, args.ready_file)
    print(line, flush=True)
    try:
        while not sim.stop.wait(0.5):
            pass
    except KeyboardInterrupt:
        pass
    if args.pty and args.pty_link and os.path.islink(args.pty_link):
        os.remove(args.pty_link)


if __name__ == "__main__":
    main()
