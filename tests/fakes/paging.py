"""What the services' fake routes read and answer alike: the query of a
request, whole-number parameters, pages, comma-separated lists, and the
services' error body {"RequestId", "Code", "Message"}."""

import urllib.parse

import base


class BadParameter(Exception):
    """A parameter the service would refuse with 400 InvalidParameter."""


def query_of(req):
    """The request's query as one dict; a repeated key keeps its last value,
    and a key without a value maps to ""."""
    return dict(urllib.parse.parse_qsl(req.query or "", keep_blank_values=True))


def error(status, code, message, request_id):
    return base.Answer.json({"RequestId": request_id, "Code": code, "Message": message}, status=status)


def integer(query, key, default, bad=BadParameter):
    """The decimal integer under `key`, `default` when it is absent; any other
    text raises bad(message)."""
    raw = query.get(key)
    if raw is None:
        return default
    try:
        return int(raw, 10)
    except ValueError:
        raise bad("%s must be an integer, got %r" % (key, raw))


def page(rows, query, size=20):
    """The rows of the page that PageNumber (from 1) and PageSize ask for; a
    page before the first or of size 0 or less is empty."""
    number = integer(query, "PageNumber", 1)
    size = integer(query, "PageSize", size)
    if number < 1 or size < 1:
        return []
    return rows[(number - 1) * size:number * size]


def csv(text):
    """The non-empty parts of a comma-separated text (None: none)."""
    return [p for p in (text or "").split(",") if p]
