#!/usr/bin/python3
"""Stand-in for the hosting service's REST API and web application, for tests.

Listens on 127.0.0.1 (port 0 unless --port is given) and prints "PORT <n>" once ready.
Every request outside /__fixture/ is logged and answered from a per-route queue of scripted
replies (status, body, headers, delay); a route without a script gets the default reply of
its endpoint, or 404.

Control (never logged):
  POST /__fixture/script  {"method": "GET", "path": "/modern/account_usage",
                           "replies": [{"status": 401, "body": {...} | "text", "headers": {...},
                                        "delay": 0.5}]}
  POST /__fixture/default {"method": "GET", "path": "/…", "reply": {...}}: the route's reply once
                          its script is used up (instead of the endpoint's default or 404)
  GET  /__fixture/log     [{"method", "path", "query", "headers", "body"}]
  POST /__fixture/reset   clears scripts and log
"""
import argparse
import asyncio
import base64
import json
import sys

from aiohttp import web

DEFAULTS = {
    ("GET", "/modern/account_usage"): (200, {"plan": {"tier": "pro", "name": "Pro", "is_standard": True},
                                             "role": "owner", "verified_domain": False,
                                             "can_invite_teammates": True}),
    ("GET", "/record/default_folder"): (200, {"hashed_id": "default1", "name": "Recordings"}),
    ("POST", "/modern/expiring_token"): (200, {"token": "upload-token-1"}),
}


class Fixture:
    def __init__(self):
        self.scripts = {}
        self.defaults = {}
        self.log = []

    async def control(self, request):
        action = request.match_info["action"]
        if action == "script" and request.method == "POST":
            spec = await request.json()
            key = (spec["method"].upper(), spec["path"])
            self.scripts.setdefault(key, []).extend(spec["replies"])
            return web.json_response({"ok": True})
        if action == "default" and request.method == "POST":
            spec = await request.json()
            self.defaults[(spec["method"].upper(), spec["path"])] = spec["reply"]
            return web.json_response({"ok": True})
        if action == "log":
            return web.json_response(self.log)
        if action == "reset":
            self.scripts.clear()
            self.defaults.clear()
            self.log.clear()
            return web.json_response({"ok": True})
        return web.json_response({"error": "unknown control"}, status=400)

    async def serve(self, request):
        body = await request.read()
        try:
            text = body.decode("utf-8")
            encoded = {"text": text}
        except UnicodeDecodeError:
            encoded = {"base64": base64.b64encode(body).decode()}
        self.log.append({
            "method": request.method,
            "path": request.path,
            "query": request.raw_path.partition("?")[2],
            "headers": {k: v for k, v in request.headers.items()},
            "body": encoded,
        })
        key = (request.method, request.path)
        queue = self.scripts.get(key)
        if queue or key in self.defaults:
            reply = queue.pop(0) if queue else self.defaults[key]
            if reply.get("delay"):
                await asyncio.sleep(float(reply["delay"]))
            payload = reply.get("body", "")
            headers = dict(reply.get("headers", {}))
            if isinstance(payload, (dict, list)):
                data = json.dumps(payload).encode()
                headers.setdefault("Content-Type", "application/json")
            elif "body_base64" in reply:
                data = base64.b64decode(reply["body_base64"])
            else:
                data = str(payload).encode()
            return web.Response(status=int(reply.get("status", 200)), body=data, headers=headers)
        if key in DEFAULTS:
            status, payload = DEFAULTS[key]
            return web.json_response(payload, status=status)
        return web.json_response({"error": "no scripted reply"}, status=404)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    fixture = Fixture()
    app = web.Application(client_max_size=64 * 1024 * 1024)
    app.router.add_route("*", "/__fixture/{action}", fixture.control)
    app.router.add_route("*", "/{tail:.*}", fixture.serve)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    # Ends with the test: stdin closes when the test process goes away.
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
