"""Inner fake of the OAuth sign-in site, served behind tls_proxy.py.

POST /v1/token renews a known refresh token (form: grant_type=refresh_token,
refresh_token, client_id) into a new access and refresh token pair; POST
/v1/exchange trades a known bearer access token for temporary keys. Tokens and
keys it issues are numbered: "oauth-access-N", "oauth-refresh-N", "OA.ak-N",
"oa-secret-N", "oa-token-N".
"""

import threading
import urllib.parse

import base


class OAuthSiteServer(base.Server):
    name = "oauth-site"

    def __init__(self, refresh_tokens=None, **kw):
        super().__init__(**kw)
        self.lock = threading.Lock()
        self.refresh_tokens = set(refresh_tokens or ())
        self.access_tokens = set()
        self.issued = 0
        self.route("POST", "/v1/token", self._token)
        self.route("POST", "/v1/exchange", self._exchange)

    def _token(self, req):
        form = dict(urllib.parse.parse_qsl((req.body or b"").decode("utf-8", "replace"),
                                           keep_blank_values=True))
        if form.get("grant_type") != "refresh_token" or not form.get("client_id"):
            return base.Answer.json({"error": "invalid_request"}, status=400)
        with self.lock:
            if form.get("refresh_token") not in self.refresh_tokens:
                return base.Answer.json({"error": "invalid_grant"}, status=400)
            self.refresh_tokens.discard(form["refresh_token"])
            self.issued += 1
            n = self.issued
            access, refresh = "oauth-access-%d" % n, "oauth-refresh-%d" % n
            self.access_tokens.add(access)
            self.refresh_tokens.add(refresh)
        return base.Answer.json({"access_token": access, "refresh_token": refresh,
                                 "token_type": "Bearer", "expires_in": 3600})

    def _exchange(self, req):
        auth = req.header("Authorization", "") or ""
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        with self.lock:
            known = token in self.access_tokens
            n = self.issued
        if not known:
            return base.Answer.json({"error": "invalid_token"}, status=401)
        return base.Answer.json({"accessKeyId": "OA.ak-%d" % n, "accessKeySecret": "oa-secret-%d" % n,
                                 "securityToken": "oa-token-%d" % n,
                                 "expiration": "2099-01-01T00:00:00Z", "requestId": "oauth-req-%d" % n})
