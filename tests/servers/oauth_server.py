#!/usr/bin/python3
"""Test authorization server for the desktop sign-in: OAuth 2.0 authorization code with PKCE.

Listens on 127.0.0.1, port 0 unless --port is given, and prints "PORT <n>" once ready; it ends
when its standard input closes (the test that started it has gone).
Run by Debian's /usr/bin/python3 with python3-oauthlib and python3-aiohttp.

Endpoints
  GET  /oauth/authorize, /registration/new   the browser's page: approves at once and redirects
       to the redirect URI with a code (the header "X-Test-Decision: deny" denies instead)
  POST /oauth/token                          authorization_code and refresh_token grants
  POST /_control                             JSON settings, merged into the script (below)
  GET  /_log                                 JSON list of what happened
  anything else                              passed on to --upstream (the hosting fixture, which
                                             serves the web application's other pages), else 404

Script keys (POST /_control)
  code         the next authorization codes, consumed in order (list of text)
  expiresIn    access-token lifetime in seconds (default 3600)
  scope        scope text to grant in place of the requested one
  hold         true: token requests wait until {"hold": false}
  replies      canned token replies, consumed in order: [{"status": 500, "body": "..."}];
               {"drop": true} cuts the connection without a reply
  revokeAll    true: every refresh token issued so far stops working
  clearLog     true: forget what happened so far
"""

import argparse
import asyncio
import json
import os
import re
import secrets
import sys
import urllib.parse

os.environ["OAUTHLIB_INSECURE_TRANSPORT"] = "1"  # the redirect goes to a loopback http listener

from aiohttp import web  # noqa: E402
from oauthlib import common  # noqa: E402
from oauthlib.oauth2 import RequestValidator, WebApplicationServer  # noqa: E402
from oauthlib.oauth2.rfc6749 import errors  # noqa: E402

CLIENT_ID = "orvel"
REDIRECT = re.compile(r"^http://localhost:\d{1,5}/callback$")


class State:
    def __init__(self):
        self.script = {"code": [], "expiresIn": 3600, "scope": None, "hold": False, "replies": []}
        self.codes = {}           # code -> what the authorization request carried
        self.refresh_tokens = {}  # refresh token -> scopes
        self.log = []
        self.released = asyncio.Event()
        self.released.set()


STATE = None


class Validator(RequestValidator):
    def validate_client_id(self, client_id, request, *args, **kwargs):
        return client_id == CLIENT_ID

    def client_authentication_required(self, request, *args, **kwargs):
        return False

    def authenticate_client_id(self, client_id, request, *args, **kwargs):
        if client_id != CLIENT_ID:
            return False
        request.client = type("Client", (), {"client_id": client_id})()
        return True

    def validate_redirect_uri(self, client_id, redirect_uri, request, *args, **kwargs):
        return bool(REDIRECT.match(redirect_uri or ""))

    def get_default_redirect_uri(self, client_id, request, *args, **kwargs):
        return None

    def validate_scopes(self, client_id, scopes, client, request, *args, **kwargs):
        return True

    def get_default_scopes(self, client_id, request, *args, **kwargs):
        return []

    def validate_response_type(self, client_id, response_type, client, request, *args, **kwargs):
        return response_type == "code"

    def is_pkce_required(self, client_id, request):
        return True

    def save_authorization_code(self, client_id, code, request, *args, **kwargs):
        STATE.codes[code["code"]] = {
            "redirect_uri": request.redirect_uri,
            "challenge": request.code_challenge,
            "method": request.code_challenge_method,
            "scopes": request.scopes,
        }

    def validate_code(self, client_id, code, client, request, *args, **kwargs):
        saved = STATE.codes.get(code)
        if not saved:
            return False
        request.scopes = saved["scopes"]
        return True

    def confirm_redirect_uri(self, client_id, code, redirect_uri, client, request, *args, **kwargs):
        saved = STATE.codes.get(code)
        same = bool(saved) and saved["redirect_uri"] == redirect_uri
        STATE.log.append({"event": "redirect_check", "authorize": saved and saved["redirect_uri"],
                          "token": redirect_uri, "same": same})
        return same

    def get_code_challenge(self, code, request):
        return STATE.codes.get(code, {}).get("challenge")

    def get_code_challenge_method(self, code, request):
        return STATE.codes.get(code, {}).get("method")

    def validate_grant_type(self, client_id, grant_type, client, request, *args, **kwargs):
        return grant_type in ("authorization_code", "refresh_token")

    def invalidate_authorization_code(self, client_id, code, request, *args, **kwargs):
        saved = STATE.codes.pop(code, None)
        STATE.log.append({"event": "code_exchanged", "code": code, "method": saved and saved["method"]})

    def validate_refresh_token(self, refresh_token, client, request, *args, **kwargs):
        return refresh_token in STATE.refresh_tokens

    def get_original_scopes(self, refresh_token, request, *args, **kwargs):
        return STATE.refresh_tokens.get(refresh_token, [])

    def save_bearer_token(self, token, request, *args, **kwargs):
        # Refresh tokens rotate: the one just used is dead from now on.
        if request.grant_type == "refresh_token":
            STATE.refresh_tokens.pop(request.refresh_token, None)
        STATE.refresh_tokens[token["refresh_token"]] = request.scopes or []


def make_server():
    server = WebApplicationServer(Validator(), token_expires_in=lambda request: STATE.script["expiresIn"])
    codes = server.auth_grant

    def create_code(request):
        scripted = STATE.script["code"]
        grant = {"code": scripted.pop(0) if scripted else common.generate_token()}
        if getattr(request, "state", None):
            grant["state"] = request.state
        return grant
    codes.create_authorization_code = create_code
    return server


async def authorize(request):
    server = request.app["oauth"]
    query = request.rel_url.query
    entry = {"event": "authorize", "path": request.path, "query": dict(query)}
    STATE.log.append(entry)
    if query.get("code_challenge_method") != "S256" or not query.get("code_challenge"):
        return web.Response(status=400, text="S256 code challenge required")
    uri = str(request.url)
    if request.path == "/registration/new" and "response_type" not in query:
        # The registration page takes the sign-in's parameters without a response type.
        uri = str(request.url.update_query({"response_type": "code"}))
    headers = dict(request.headers)
    try:
        scopes, credentials = server.validate_authorization_request(uri, "GET", None, headers)
    except errors.FatalClientError as e:
        return web.Response(status=400, text=e.description or e.error)
    except errors.OAuth2Error as e:
        raise web.HTTPFound(e.in_uri(e.redirect_uri))
    if request.headers.get("X-Test-Decision") == "deny":
        target = credentials["redirect_uri"] + "?" + urllib.parse.urlencode(
            {"error": "access_denied", "error_description": "The user denied access", "state": credentials["state"]})
        raise web.HTTPFound(target)
    headers, body, status = server.create_authorization_response(uri, "GET", None, headers, scopes, credentials)
    return web.Response(status=status, headers=headers, body=body)


async def token(request):
    body = await request.text()
    form = dict(urllib.parse.parse_qsl(body, keep_blank_values=True))
    STATE.log.append({"event": "token", "grant_type": form.get("grant_type"), "raw": body,
                      "content_type": request.headers.get("Content-Type"),
                      "authorization": request.headers.get("Authorization")})
    await STATE.released.wait()
    if STATE.script["replies"]:
        canned = STATE.script["replies"].pop(0)
        if canned.get("drop"):
            # No reply at all: the connection is cut under the request.
            request.transport.abort()
            return web.Response(status=500)
        return web.Response(status=canned.get("status", 200), text=canned.get("body", ""),
                            content_type="application/json")
    server = request.app["oauth"]
    headers, reply, status = server.create_token_response(str(request.url), "POST", body, dict(request.headers), {})
    if status == 200 and STATE.script["scope"] is not None:
        data = json.loads(reply)
        data["scope"] = STATE.script["scope"]
        reply = json.dumps(data)
    if status == 200:
        STATE.log.append({"event": "token_issued", "grant_type": form.get("grant_type")})
    return web.Response(status=status, headers=headers, body=reply)


async def control(request):
    changes = await request.json()
    if changes.pop("clearLog", False):
        STATE.log.clear()
    if changes.pop("revokeAll", False):
        STATE.refresh_tokens.clear()
    for key, value in changes.items():
        STATE.script[key] = value
    if "hold" in changes:
        (STATE.released.clear if changes["hold"] else STATE.released.set)()
    return web.json_response({"ok": True})


async def log(request):
    return web.json_response(STATE.log)


async def forward(request):
    upstream = request.app["upstream"]
    if not upstream:
        return web.Response(status=404, text="not here")
    import aiohttp
    headers = {k: v for k, v in request.headers.items() if k.lower() not in ("host", "content-length")}
    async with aiohttp.ClientSession() as session:
        async with session.request(request.method, upstream + request.path_qs, headers=headers,
                                   data=await request.read(), allow_redirects=False) as reply:
            body = await reply.read()
            passed = {k: v for k, v in reply.headers.items()
                      if k.lower() not in ("content-length", "transfer-encoding", "content-encoding", "connection")}
            return web.Response(status=reply.status, headers=passed, body=body)


async def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upstream", default="", help="base URL for every other path")
    args = parser.parse_args()
    STATE = State()
    app = web.Application()
    app["oauth"] = make_server()
    app["upstream"] = args.upstream.rstrip("/")
    app.router.add_get("/oauth/authorize", authorize)
    app.router.add_get("/registration/new", authorize)
    app.router.add_post("/oauth/token", token)
    app.router.add_post("/_control", control)
    app.router.add_get("/_log", log)
    app.router.add_route("*", "/{tail:.*}", forward)
    runner = web.AppRunner(app, access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", args.port)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await runner.cleanup()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
