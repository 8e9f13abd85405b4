#!/usr/bin/env python3
"""A local language-model runner stand-in: an OpenAI-compatible /v1/models and a streamed
/v1/chat/completions (server-sent events).

Listens on 127.0.0.1 port 0 and prints "PORT <n>" once ready; it ends when its standard input
closes. The topic picks the behaviour: "fail" answers 500 with a plain-text body; "refuse" answers 400 with an
OpenAI-style error object; "break" streams two words and then an error event; "slow" streams one word every
200 ms for a long time; anything else streams five words 50 ms apart and ends.
"""

import asyncio
import json
import sys

from aiohttp import web


async def models(_request):
    return web.json_response({"object": "list", "data": [{"id": "stand-in", "object": "model"}]})


async def chat(request):
    body = await request.json()
    topic = body["messages"][-1]["content"]
    if "fail" in topic:
        return web.Response(status=500, text="model crashed")
    if "refuse" in topic:
        return web.json_response(
            {"error": {"code": 400, "message": "the request exceeds the available context size", "type": "invalid_request_error"}},
            status=400)
    response = web.StreamResponse(headers={"Content-Type": "text/event-stream"})
    await response.prepare(request)
    if "break" in topic:
        for word in ["Hello ", "and "]:
            event = {"choices": [{"index": 0, "delta": {"content": word}}]}
            await response.write(f"data: {json.dumps(event)}\n\n".encode())
            await asyncio.sleep(0.05)
        await response.write(f"data: {json.dumps({'error': {'message': 'the model ran out of memory'}})}\n\n".encode())
        await response.write_eof()
        return response
    words, delay = (["word "] * 200, 0.2) if "slow" in topic else (["Hello ", "and ", "welcome ", "to ", "Tavimo."], 0.05)
    for word in words:
        event = {"choices": [{"index": 0, "delta": {"content": word}}]}
        try:
            await response.write(f"data: {json.dumps(event)}\n\n".encode())
        except ConnectionResetError:
            return response
        await asyncio.sleep(delay)
    await response.write(b"data: [DONE]\n\n")
    await response.write_eof()
    return response


async def main():
    app = web.Application()
    app.router.add_get("/v1/models", models)
    app.router.add_post("/v1/chat/completions", chat)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())
