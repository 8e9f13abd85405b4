#!/usr/bin/python3
"""tus 1.0.0 server for tests: creation, deferred length, termination and concatenation.

Usage: tus_concat_server.py <store directory>. Listens on 127.0.0.1 port 0, prints "PORT <n>",
and ends when stdin closes. Uploads live at /files/<32 hex digits>; bodies are written to
<store>/<id> as they arrive. PATCH offsets are checked, a final concatenation that carries
Upload-Length is refused (tus 1.0.0 forbids it), and metadata sent with a PATCH is kept.

Control (never logged):
  GET  /__tus/log          [{"method", "path", "headers"}]
  GET  /__tus/info/<id>    {"offset", "length", "metadata", "patch_metadata", "concat", "file"}
  GET  /__tus/uploads      ids of the uploads still stored
  POST /__tus/fault        {"method": "PATCH", "nth": 3, "status": 500}
                           {"method": "PATCH", "nth": 1, "reply_offset": 7}
                           {"method": "POST", "nth": 1, "location": "http://elsewhere/files/x"}
                           nth counts requests of that method from the time the fault is set.
"""
import asyncio
import base64
import os
import secrets
import sys

from aiohttp import web


def parse_metadata(value):
    out = {}
    if not value:
        return out
    for pair in value.split(","):
        key, _, encoded = pair.strip().partition(" ")
        out[key] = base64.b64decode(encoded).decode("utf-8") if encoded else ""
    return out


class Store:
    def __init__(self, directory):
        self.directory = directory
        self.uploads = {}
        self.log = []
        self.faults = []
        self.counts = {}

    def path(self, upload_id):
        return os.path.join(self.directory, upload_id)

    def take_fault(self, method):
        self.counts[method] = self.counts.get(method, 0) + 1
        for fault in self.faults:
            if fault["method"] == method and fault["at"] == self.counts[method]:
                self.faults.remove(fault)
                return fault
        return None

    async def control(self, request):
        what = request.match_info["what"]
        if what == "log":
            return web.json_response(self.log)
        if what == "uploads":
            return web.json_response(sorted(self.uploads))
        if what == "fault":
            fault = await request.json()
            fault["method"] = fault["method"].upper()
            fault["at"] = self.counts.get(fault["method"], 0) + int(fault.get("nth", 1))
            self.faults.append(fault)
            return web.json_response({"ok": True})
        if what.startswith("info/"):
            upload = self.uploads.get(what[5:])
            if not upload:
                return web.json_response({"error": "unknown upload"}, status=404)
            return web.json_response(upload)
        return web.json_response({"error": "unknown control"}, status=400)

    def record(self, request):
        self.log.append({"method": request.method, "path": request.path,
                         "headers": {k: v for k, v in request.headers.items()}})

    def location(self, request, upload_id):
        return f"http://{request.host}/files/{upload_id}"

    async def create(self, request):
        self.record(request)
        fault = self.take_fault("POST")
        if fault and "status" in fault:
            return web.Response(status=fault["status"], text="scripted failure")
        if request.headers.get("Tus-Resumable") != "1.0.0":
            return web.Response(status=412)
        concat = request.headers.get("Upload-Concat")
        length = request.headers.get("Upload-Length")
        deferred = request.headers.get("Upload-Defer-Length") == "1"
        upload_id = secrets.token_hex(16)
        upload = {"offset": 0, "length": None, "metadata": parse_metadata(request.headers.get("Upload-Metadata")),
                  "patch_metadata": {}, "concat": concat, "file": self.path(upload_id)}
        if concat and concat.startswith("final;"):
            if length is not None:
                return web.Response(status=400, text="Upload-Length is not allowed on a final upload")
            parts = []
            for url in concat[len("final;"):].split(" "):
                part_id = url.rstrip("/").rsplit("/", 1)[-1]
                part = self.uploads.get(part_id)
                if not part or part["concat"] != "partial" or part["length"] is None or part["offset"] != part["length"]:
                    return web.Response(status=400, text=f"part not complete: {url}")
                parts.append(part)
            total = 0
            with open(upload["file"], "wb") as out:
                for part in parts:
                    with open(part["file"], "rb") as src:
                        while True:
                            block = src.read(1 << 20)
                            if not block:
                                break
                            out.write(block)
                    total += part["length"]
            upload["offset"] = upload["length"] = total
        else:
            if length is None and not deferred:
                return web.Response(status=400, text="Upload-Length or Upload-Defer-Length required")
            if length is not None:
                upload["length"] = int(length)
            open(upload["file"], "wb").close()
        self.uploads[upload_id] = upload
        location = fault["location"] if fault and "location" in fault else self.location(request, upload_id)
        return web.Response(status=201, headers={"Location": location, "Tus-Resumable": "1.0.0"})

    async def head(self, request):
        self.record(request)
        upload = self.uploads.get(request.match_info["id"])
        if not upload:
            return web.Response(status=404)
        headers = {"Upload-Offset": str(upload["offset"]), "Tus-Resumable": "1.0.0", "Cache-Control": "no-store"}
        if upload["length"] is not None:
            headers["Upload-Length"] = str(upload["length"])
        else:
            headers["Upload-Defer-Length"] = "1"
        return web.Response(status=200, headers=headers)

    async def patch(self, request):
        self.record(request)
        fault = self.take_fault("PATCH")
        upload = self.uploads.get(request.match_info["id"])
        if not upload:
            return web.Response(status=404)
        if fault and "status" in fault:
            await request.read()
            return web.Response(status=fault["status"], text="scripted failure")
        if request.headers.get("Content-Type") != "application/offset+octet-stream":
            return web.Response(status=415)
        if upload["concat"] and upload["concat"].startswith("final;"):
            return web.Response(status=403, text="final uploads take no PATCH")
        offset = int(request.headers.get("Upload-Offset", "-1"))
        if offset != upload["offset"]:
            return web.Response(status=409, text=f"offset {offset} but upload is at {upload['offset']}")
        if "Upload-Length" in request.headers:
            declared = int(request.headers["Upload-Length"])
            if upload["length"] is not None and upload["length"] != declared:
                return web.Response(status=400, text="Upload-Length differs")
            upload["length"] = declared
        if "Upload-Metadata" in request.headers:
            upload["patch_metadata"] = parse_metadata(request.headers["Upload-Metadata"])
        with open(upload["file"], "r+b") as out:
            out.seek(upload["offset"])
            async for block in request.content.iter_chunked(1 << 16):
                if upload["length"] is not None and upload["offset"] + len(block) > upload["length"]:
                    return web.Response(status=400, text="body beyond Upload-Length")
                out.write(block)
                upload["offset"] += len(block)
        reply_offset = fault["reply_offset"] if fault and "reply_offset" in fault else upload["offset"]
        return web.Response(status=204, headers={"Upload-Offset": str(reply_offset), "Tus-Resumable": "1.0.0"})

    async def delete(self, request):
        self.record(request)
        upload = self.uploads.pop(request.match_info["id"], None)
        if not upload:
            return web.Response(status=404)
        try:
            os.remove(upload["file"])
        except FileNotFoundError:
            pass
        return web.Response(status=204, headers={"Tus-Resumable": "1.0.0"})


async def main():
    store = Store(sys.argv[1])
    os.makedirs(store.directory, exist_ok=True)
    app = web.Application(client_max_size=1 << 30)
    app.router.add_route("*", "/__tus/{what:.+}", store.control)
    app.router.add_post("/files/", store.create)
    app.router.add_post("/files", store.create)
    app.router.add_route("HEAD", "/files/{id}", store.head)
    app.router.add_patch("/files/{id}", store.patch)
    app.router.add_delete("/files/{id}", store.delete)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    print(f"PORT {site._server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
