#!/usr/bin/python3
"""Stand-in for the reader discovery service.

Listens on 127.0.0.1 (default port 13013), records what each client sends, answers
with the next scripted reply and closes the connection. See README.md beside this
file for the command line and the control interface.
"""

import argparse
import json
import os
import socket
import threading
import time


class Discovery:
    def __init__(self, replies, request_timeout):
        self.lock = threading.Lock()
        self.replies = list(replies)  # each: {"text": ..., "hold": seconds, "close": bool}
        self.repeat_last = True
        self.requests = []
        self.request_timeout = request_timeout
        self.stop = threading.Event()

    def next_reply(self):
        with self.lock:
            if not self.replies:
                return {"text": "NONE"}
            if len(self.replies) == 1 and self.repeat_last:
                return self.replies[0]
            return self.replies.pop(0)

    def serve_client(self, conn, peer):
        with conn:
            received = b""
            conn.settimeout(self.request_timeout)
            started = time.time()
            try:
                # The client sends its request without a terminator; take what comes
                # until it has the word or pauses.
                while b"Refresh" not in received:
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    received += chunk
            except (socket.timeout, OSError):
                pass
            reply = self.next_reply()
            with self.lock:
                self.requests.append({"t": round(started, 6), "peer": "%s:%d" % peer,
                                      "request": received.decode("latin-1"), "reply": reply})
            hold = float(reply.get("hold", 0))
            if hold > 0 and self.stop.wait(hold):
                return
            text = reply.get("text", "")
            if text:
                try:
                    conn.sendall(text.encode("utf-8"))
                except OSError:
                    pass

    def serve(self, server):
        while not self.stop.is_set():
            try:
                conn, peer = server.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_client, args=(conn, peer), daemon=True).start()

    def command(self, request):
        cmd = request.get("cmd")
        with self.lock:
            if cmd == "ping":
                return {"ok": True}
            if cmd == "reply":  # one reply from now on
                self.replies = [normalise(request)]
                self.repeat_last = True
                return {"ok": True}
            if cmd == "queue":  # replies for the next connections, in order
                self.replies = [normalise(r) for r in request.get("replies", [])]
                self.repeat_last = bool(request.get("repeat_last", True))
                return {"ok": True}
            if cmd == "requests":
                since = int(request.get("since", 0))
                return {"ok": True, "requests": self.requests[since:], "next": len(self.requests)}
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
                except Exception as e:  # every error goes back to the control client
                    answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
                f.write((json.dumps(answer) + "\n").encode("utf-8"))
                f.flush()

        while not self.stop.is_set():
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=client, args=(conn,), daemon=True).start()


def normalise(reply):
    if isinstance(reply, str):
        return {"text": reply}
    out = {"text": reply.get("text", "")}
    if "hold" in reply:
        out["hold"] = float(reply["hold"])
    if "lines" in reply:
        out["text"] = "".join(line + reply.get("eol", "\r\n") for line in reply["lines"])
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=13013, help="0 picks a free port")
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--reply", action="append", default=[],
                        help="reply text (\\t and \\n escapes allowed); repeat for a sequence")
    parser.add_argument("--hold", type=float, default=0, help="seconds to hold each connection before replying")
    parser.add_argument("--request-timeout", type=float, default=2.0)
    parser.add_argument("--ready-file")
    args = parser.parse_args()

    replies = []
    for text in args.reply:
        text = text.encode("latin-1").decode("unicode_escape")
        replies.append({"text": text, "hold": args.hold})
    if not replies and args.hold:
        replies.append({"text": "NONE", "hold": args.hold})
    d = Discovery(replies, args.request_timeout)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((args.host, args.port))
    server.listen(8)
    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind(("127.0.0.1", args.control_port))
    control.listen(8)
    threading.Thread(target=d.serve, args=(server,), daemon=True).start()
    threading.Thread(target=d.serve_control, args=(control,), daemon=True).start()

    ready = {"ready": True, "host": server.getsockname()[0], "port": server.getsockname()[1],
             "control_port": control.getsockname()[1], "pid": os.getpid()}
    line = json.dumps(ready)
    if args.ready_file:
        with open(args.ready_file + ".tmp", "w", encoding="utf-8") as f:
            f.write(line + "\n")
        os.replace(args.ready_file + ".tmp", args.ready_file)
    print(line, flush=True)
    try:
        while not d.stop.wait(0.5):
            pass
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
