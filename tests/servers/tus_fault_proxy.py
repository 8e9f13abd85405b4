#!/usr/bin/python3
"""HTTP/1.1 relay with scripted network faults, for upload tests (standard library only).

Usage: tus_fault_proxy.py <upstream host:port>. Listens on 127.0.0.1 port 0, prints "PORT <n>",
and ends when stdin closes. Each client connection gets its own upstream connection; requests
are relayed one at a time with their Host header unchanged, so the Location URLs a tus server
builds from it point back at the proxy. It counts the request body bytes it receives.

Control (never relayed, never counted):
  GET  /__proxy/stats   {"patch_body_bytes": n, "resets": n, "stalls": n,
                         "requests": [{"method", "path", "body_bytes", "status", "offset",
                                       "reply_offset"}]}
                        offset is the request's Upload-Offset, reply_offset the reply's (null
                        where a header is absent)
  POST /__proxy/fault   {"action": "reset", "after_bytes": 3000000, "nth": 1}
                           after that many body bytes of the nth PATCH from now went upstream,
                           the client's connection is reset (RST) and the upstream one closed,
                           so the server sees a body cut short
                        {"action": "stall", "after_bytes": 0, "seconds": 2, "nth": 1}
                           relaying of that body pauses for the seconds given; without
                           "seconds" the proxy stops reading the client (its sends block, as
                           over a dead link) until a release
                        "after_fraction": 0.5 in place of "after_bytes" places either fault
                           at that share of the body's Content-Length
                        "times": n makes it the fault of n PATCHes in a row from the nth (parallel
                           parts)
  POST /__proxy/release ends every stall without "seconds": the client's connection is reset and
                           the upstream one closed; faults still waiting for their request are dropped
                        "method" (default "PATCH") picks the requests a fault counts.
"""
import asyncio
import json
import socket
import struct
import sys

BLOCK = 1 << 16


class HttpError(Exception):
    pass


async def read_head(reader):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError as e:
        if e.partial:
            raise HttpError("connection closed inside a head")
        return None
    except asyncio.LimitOverrunError:
        raise HttpError("head too large")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
    return head, lines[0], headers


def reset(writer):
    sock = writer.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    writer.transport.abort()


class Proxy:
    def __init__(self, upstream):
        host, _, port = upstream.rpartition(":")
        self.upstream = (host, int(port))
        self.faults = []
        self.counts = {}
        self.requests = []
        self.patch_body_bytes = 0
        self.resets = 0
        self.stalls = 0
        self.stalled = []

    def take_fault(self, method):
        self.counts[method] = self.counts.get(method, 0) + 1
        count = self.counts[method]
        for fault in self.faults:
            last = fault["at"] + int(fault.get("times", 1)) - 1
            if fault["method"] == method and fault["at"] <= count <= last:
                if count == last:
                    self.faults.remove(fault)
                return dict(fault)
        return None

    async def control(self, writer, method, path, headers, reader):
        length = int(headers.get("content-length", "0"))
        body = await reader.readexactly(length) if length else b""
        status, reply = 200, {"ok": True}
        if path == "/__proxy/stats" and method == "GET":
            reply = {"patch_body_bytes": self.patch_body_bytes, "resets": self.resets, "stalls": self.stalls,
                     "requests": self.requests}
        elif path == "/__proxy/release" and method == "POST":
            for released in self.stalled:
                released.set()
            self.stalled = []
            self.faults = []
        elif path == "/__proxy/fault" and method == "POST":
            fault = json.loads(body)
            fault["method"] = fault.get("method", "PATCH").upper()
            fault["at"] = self.counts.get(fault["method"], 0) + int(fault.get("nth", 1))
            self.faults.append(fault)
        else:
            status, reply = 404, {"error": "unknown control"}
        data = json.dumps(reply).encode()
        writer.write(b"HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % (status, len(data)) + data)
        await writer.drain()

    async def relay_body(self, reader, writer, length, entry, fault, client_transport):
        """Relays `length` body bytes; returns "ok", "reset" or "stalled"."""
        sent = 0
        if fault and "after_fraction" in fault:
            fault["after_bytes"] = int(length * float(fault["after_fraction"]))
        while sent < length:
            want = min(BLOCK, length - sent)
            if fault and fault["action"] in ("reset", "stall"):
                want = min(want, max(0, fault["after_bytes"] - sent)) or want
                if sent >= fault["after_bytes"]:
                    if fault["action"] == "reset":
                        self.resets += 1
                        return "reset"
                    self.stalls += 1
                    if "seconds" not in fault:
                        # Reads nothing more: the client's buffers fill and it stops sending, as
                        # over a dead link, until a release.
                        client_transport.pause_reading()
                        released = asyncio.Event()
                        self.stalled.append(released)
                        await released.wait()
                        return "stalled"
                    await asyncio.sleep(float(fault["seconds"]))
                    fault = None
                    continue
            block = await reader.read(want)
            if not block:
                raise HttpError("client closed inside a body")
            self.count(entry, len(block))
            writer.write(block)
            await writer.drain()
            sent += len(block)
        if fault and fault["action"] == "reset" and sent >= fault["after_bytes"]:
            self.resets += 1
            return "reset"
        return "ok"

    def count(self, entry, n):
        entry["body_bytes"] += n
        if entry["method"] == "PATCH":
            self.patch_body_bytes += n

    async def relay_reply(self, up_reader, client_writer, method):
        """Relays one reply; returns False when the connection must close after it."""
        while True:
            parsed = await read_head(up_reader)
            if parsed is None:
                raise HttpError("upstream closed before replying")
            head, status_line, headers = parsed
            client_writer.write(head)
            status = int(status_line.split(" ")[1])
            if 100 <= status < 200:
                continue
            break
        keep = headers.get("connection", "").lower() != "close"
        if method == "HEAD" or status in (204, 304):
            pass
        elif "chunked" in headers.get("transfer-encoding", "").lower():
            while True:
                line = await up_reader.readuntil(b"\r\n")
                client_writer.write(line)
                size = int(line.split(b";")[0].strip(), 16)
                if size == 0:
                    while True:
                        trailer = await up_reader.readuntil(b"\r\n")
                        client_writer.write(trailer)
                        if trailer == b"\r\n":
                            break
                    break
                client_writer.write(await up_reader.readexactly(size + 2))
        elif "content-length" in headers:
            left = int(headers["content-length"])
            while left:
                block = await up_reader.read(min(BLOCK, left))
                if not block:
                    raise HttpError("upstream closed inside a reply")
                client_writer.write(block)
                left -= len(block)
        else:
            while True:
                block = await up_reader.read(BLOCK)
                if not block:
                    break
                client_writer.write(block)
            keep = False
        await client_writer.drain()
        return status, keep, headers.get("upload-offset")

    async def serve(self, reader, writer):
        up_reader = up_writer = None
        try:
            while True:
                parsed = await read_head(reader)
                if parsed is None:
                    return
                head, request_line, headers = parsed
                method, path = request_line.split(" ")[:2]
                if path.startswith("/__proxy/"):
                    await self.control(writer, method, path, headers, reader)
                    continue
                if "chunked" in headers.get("transfer-encoding", "").lower():
                    writer.write(b"HTTP/1.1 501 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                    await writer.drain()
                    return
                entry = {"method": method, "path": path, "body_bytes": 0, "status": None,
                         "offset": headers.get("upload-offset"), "reply_offset": None}
                self.requests.append(entry)
                fault = self.take_fault(method)
                if up_writer is None:
                    up_reader, up_writer = await asyncio.open_connection(*self.upstream, limit=1 << 20)
                up_writer.write(head)
                outcome = await self.relay_body(reader, up_writer, int(headers.get("content-length", "0")), entry, fault, writer.transport)
                if outcome == "reset":
                    reset(writer)
                    up_writer.close()  # a FIN after the bytes relayed: the server sees the body end short
                    return
                if outcome == "stalled":
                    reset(writer)
                    up_writer.close()
                    return
                status, keep, reply_offset = await self.relay_reply(up_reader, writer, method)
                entry["status"] = status
                entry["reply_offset"] = reply_offset
                if not keep or headers.get("connection", "").lower() == "close":
                    return
        except (HttpError, ConnectionError, asyncio.IncompleteReadError, ValueError, IndexError):
            pass
        finally:
            if up_writer is not None:
                up_writer.close()
            if not writer.transport.is_closing():
                writer.close()


async def main():
    proxy = Proxy(sys.argv[1])
    server = await asyncio.start_server(proxy.serve, "127.0.0.1", 0, limit=1 << 20)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
