#!/usr/bin/python3
"""A scriptable stand-in for the audience relay, on loopback, for the player's tests.

REST calls under /stage/v1 and the socket at /stage-relay share one port; a second port
("other") only records what reaches it, so a redirect there can be checked. Everything is
recorded: each request with its headers and body, each socket with its upgrade headers, and
each frame the player sent. Tests steer it through /_ctl/* on the main port:

  POST /_ctl/script {"kind": K, "steps": [step, ...]}   answers for the next calls of kind K
  POST /_ctl/tally  {"round": relay round id, "tally": {...}}  what a poll or close answers
  POST /_ctl/push   {"frames": [obj or "raw text", ...]}  sent on every open socket
                    ({"filler_bytes": n} sends n bytes of text that is not JSON)
  POST /_ctl/drop   {}                                    closes every socket abruptly
  POST /_ctl/refuse {"count": n}                          refuses the next n socket upgrades
  GET  /_ctl/log                                          everything recorded so far

Kinds: session, heartbeat, qr, close, round-open, round-poll, round-close, round-clear.
A step: {"status": int, "json": any, "raw": text, "delay_ms": int, "hang": true,
"trickle_ms": int (the body a byte at a time, this far apart), "redirect_port": int,
"stream_bytes": int (a body of that many bytes without a length, sent as fast as it is taken;
how much was taken is logged under "streamed")}.
Without a step a call gets a sensible default answer.

Run: test_relay.py PORT [OTHER_PORT] (0 picks a free port); prints "ready PORT OTHER_PORT"
once it listens, and ends when its standard input closes.
"""

import asyncio
import json
import sys
import time

from aiohttp import web, WSMsgType

CODE = "K7Q2"


class Relay:
    def __init__(self, port, other_port):
        self.port = port
        self.other_port = other_port
        self.scripts = {}
        self.tallies = {}
        self.requests = []
        self.frames = []
        self.sockets = []
        self.socket_log = []
        self.refuse = 0
        self.rounds = 0
        self.rotations = 0
        self.streamed = []

    def record(self, request, body, port):
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = body.decode("utf-8", "replace")
        self.requests.append({
            "t": time.monotonic(), "port": port, "method": request.method, "path": request.path,
            "query": request.query_string, "headers": dict(request.headers), "body": parsed})
        return parsed

    def default(self, kind, match, body):
        vote = "http://127.0.0.1:%d/v/%s" % (self.port, CODE)
        if kind == "session":
            return {"session_id": "s-1", "code": CODE, "vote_url": vote}
        if kind == "qr":
            self.rotations += 1
            return {"vote_url": "%s?n=%d" % (vote, self.rotations)}
        if kind == "round-open":
            self.rounds += 1
            ref = body.get("round_ref", "") if isinstance(body, dict) else ""
            return {"id": "rr-%d" % self.rounds, "round_ref": ref, "phase": "open", "tally": {"total": 0}}
        if kind in ("round-poll", "round-close"):
            rid = match.get("rid", "")
            return {"id": rid, "phase": "open" if kind == "round-poll" else "closed",
                    "tally": self.tallies.get(rid, {"total": 0})}
        return {}

    async def answer(self, request, kind, match, body):
        steps = self.scripts.get(kind)
        step = steps.pop(0) if steps else {}
        if step.get("delay_ms"):
            await asyncio.sleep(step["delay_ms"] / 1000.0)
        if step.get("hang"):
            await asyncio.sleep(3600)
        if step.get("redirect_port"):
            raise web.HTTPFound("http://127.0.0.1:%d%s" % (step["redirect_port"], request.path))
        status = step.get("status", 200)
        if "raw" in step:
            payload = step["raw"].encode()
        elif "json" in step:
            payload = json.dumps(step["json"]).encode()
        else:
            payload = json.dumps(self.default(kind, match, body)).encode()
        if step.get("stream_bytes"):
            response = web.StreamResponse(status=status)
            response.content_type = "application/json"
            await response.prepare(request)
            chunk = b"x" * 65536
            sent = 0
            try:
                while sent < step["stream_bytes"]:
                    await response.write(chunk)
                    sent += len(chunk)
                await response.write_eof()
            except (ConnectionResetError, ConnectionError):
                pass  # the caller gave up, as it should
            self.streamed.append(sent)
            return response
        if step.get("trickle_ms"):
            response = web.StreamResponse(status=status)
            response.content_length = len(payload)
            response.content_type = "application/json"
            await response.prepare(request)
            try:
                for i in range(len(payload)):
                    await response.write(payload[i:i + 1])
                    await asyncio.sleep(step["trickle_ms"] / 1000.0)
                await response.write_eof()
            except ConnectionResetError:
                pass  # the caller gave up, as it should
            return response
        return web.Response(status=status, body=payload, content_type="application/json")

    async def rest(self, request):
        body = await request.read()
        parsed = self.record(request, body, self.port)
        path = request.path
        parts = path.strip("/").split("/")
        match = {}
        kind = None
        if request.method == "POST" and path == "/stage/v1/sessions":
            kind = "session"
        elif len(parts) == 5 and parts[:3] == ["stage", "v1", "sessions"] and request.method == "POST":
            kind = {"heartbeat": "heartbeat", "qr": "qr", "close": "close", "rounds": "round-open"}.get(parts[4])
        elif len(parts) == 4 and parts[:3] == ["stage", "v1", "rounds"] and request.method == "GET":
            kind, match = "round-poll", {"rid": parts[3]}
        elif len(parts) == 5 and parts[:3] == ["stage", "v1", "rounds"] and request.method == "POST":
            kind = {"close": "round-close", "clear": "round-clear"}.get(parts[4])
            match = {"rid": parts[3]}
        if kind is None:
            return web.json_response({"error": "no such call"}, status=404)
        return await self.answer(request, kind, match, parsed)

    async def socket(self, request):
        entry = {"t": time.monotonic(), "query": request.query_string, "headers": dict(request.headers)}
        self.socket_log.append(entry)
        if self.refuse > 0:
            self.refuse -= 1
            entry["refused"] = True
            return web.Response(status=503)
        ws = web.WebSocketResponse(max_msg_size=8 * 1024 * 1024, autoping=True)
        await ws.prepare(request)
        self.sockets.append(ws)
        try:
            async for message in ws:
                if message.type == WSMsgType.TEXT:
                    try:
                        frame = json.loads(message.data)
                    except ValueError:
                        frame = {"raw": message.data}
                    self.frames.append({"t": time.monotonic(), "frame": frame})
        finally:
            if ws in self.sockets:
                self.sockets.remove(ws)
        return ws

    async def control(self, request):
        what = request.match_info["what"]
        data = await request.json() if request.method == "POST" and request.can_read_body else {}
        if what == "log":
            return web.json_response({"requests": self.requests, "frames": self.frames,
                                      "sockets": self.socket_log, "open": len(self.sockets),
                                      "streamed": self.streamed})
        if what == "script":
            self.scripts.setdefault(data["kind"], []).extend(data["steps"])
        elif what == "tally":
            self.tallies[data["round"]] = data["tally"]
        elif what == "push":
            for ws in list(self.sockets):
                try:
                    for frame in data["frames"]:
                        if isinstance(frame, dict) and "filler_bytes" in frame:
                            frame = "y" * frame["filler_bytes"]
                        await ws.send_str(frame if isinstance(frame, str) else json.dumps(frame))
                except ConnectionError:
                    pass  # the player closed this one mid-push (a frame it refused): the rest still get theirs
        elif what == "drop":
            for ws in list(self.sockets):
                ws._writer.transport.close() if ws._writer else None
        elif what == "refuse":
            self.refuse = data["count"]
        return web.json_response({"ok": True})

    async def other(self, request):
        body = await request.read()
        self.record(request, body, self.other_port)
        return web.json_response({"session_id": "elsewhere", "code": "XXXX", "vote_url": "http://x/"})


async def main(port, other_port):
    relay = Relay(port, other_port)
    app = web.Application(client_max_size=1024 * 1024)
    app.router.add_route("*", "/_ctl/{what}", relay.control)
    app.router.add_get("/stage-relay", relay.socket)
    app.router.add_route("*", "/stage/{tail:.*}", relay.rest)
    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    await web.TCPSite(runner, "127.0.0.1", port).start()
    relay.port = runner.addresses[0][1]
    other = web.Application()
    other.router.add_route("*", "/{tail:.*}", relay.other)
    other_runner = web.AppRunner(other, handle_signals=False)
    await other_runner.setup()
    await web.TCPSite(other_runner, "127.0.0.1", other_port).start()
    relay.other_port = other_runner.addresses[0][1]
    print("ready %d %d" % (relay.port, relay.other_port), flush=True)
    # Ends with its standard input, so a test that dies leaves nothing behind.
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while await reader.read(1024):
        pass


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 0))
