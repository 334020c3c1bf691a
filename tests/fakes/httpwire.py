"""HTTP/1.1 on a raw socket, as the fakes need it: messages read with their
raw start line, header names as sent and bodies by their framing; and the
socket chores (quiet close, reset, readiness)."""

import base64
import http
import select
import socket
import ssl

MAX_HEAD = 64 * 1024       # request line plus headers
PATTERN = b"abcdefghijklmnopqrstuvwxyz"  # byte i of a generated body is PATTERN[i % 26]


class Closed(Exception):
    """The peer closed the connection (or it timed out) before a full message."""


class BadMessage(Exception):
    pass


# ---------------------------------------------------------------- wire helpers

class Reader:
    """Buffered reads from a socket, with limits."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()

    def _fill(self):
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, OSError, ssl.SSLError) as e:
            raise Closed(str(e))
        if not data:
            raise Closed("eof")
        self.buf += data

    def line(self, limit=MAX_HEAD):
        """One line without its CRLF (or bare LF)."""
        while True:
            i = self.buf.find(b"\n")
            if i >= 0:
                out = bytes(self.buf[:i])
                del self.buf[:i + 1]
                return out[:-1] if out.endswith(b"\r") else out
            if len(self.buf) > limit:
                raise BadMessage("line too long")
            self._fill()

    def exact(self, n):
        while len(self.buf) < n:
            self._fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def some(self, n=65536):
        if not self.buf:
            self._fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def pending(self):
        return len(self.buf) > 0


def read_head(reader, skip_blank=True):
    """Start line, [(name, value)] as sent, and the raw head text.

    Names and values are latin-1 texts of the exact bytes; a value loses only
    the blanks around it.
    """
    first = reader.line()
    while skip_blank and first == b"":
        first = reader.line()
    raw = [first]
    headers = []
    size = len(first)
    while True:
        line = reader.line()
        raw.append(line)
        size += len(line) + 2
        if size > MAX_HEAD:
            raise BadMessage("head too large")
        if line == b"":
            break
        name, sep, value = line.partition(b":")
        if not sep:
            raise BadMessage("header without colon")
        headers.append((name.decode("latin-1"), value.strip(b" \t").decode("latin-1")))
    return first.decode("latin-1"), headers, b"\r\n".join(raw).decode("latin-1") + "\r\n"


def header(headers, name, default=None):
    """First value of a header, by case-insensitive name."""
    low = name.lower()
    for k, v in headers:
        if k.lower() == low:
            return v
    return default


def header_values(headers, name):
    low = name.lower()
    return [v for k, v in headers if k.lower() == low]


def is_chunked(headers):
    te = ",".join(header_values(headers, "transfer-encoding")).lower()
    return "chunked" in [t.strip() for t in te.split(",")]


def read_chunked(reader, sink):
    """Reads a chunked body into sink(bytes); returns the trailers."""
    while True:
        size_line = reader.line()
        size_text = size_line.split(b";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise BadMessage("bad chunk size %r" % size_line)
        if size == 0:
            break
        left = size
        while left:
            piece = reader.exact(min(left, 65536))
            sink(piece)
            left -= len(piece)
        if reader.line() != b"":
            raise BadMessage("chunk not followed by CRLF")
    trailers = []
    while True:
        line = reader.line()
        if line == b"":
            return trailers
        name, _, value = line.partition(b":")
        trailers.append((name.decode("latin-1"), value.strip().decode("latin-1")))


def read_request_body(reader, headers, sink):
    """Reads a request body by its framing; returns (chunked, trailers)."""
    if is_chunked(headers):
        return True, read_chunked(reader, sink)
    cl = header(headers, "content-length")
    if cl is not None:
        try:
            left = int(cl.strip())
        except ValueError:
            raise BadMessage("bad Content-Length")
        while left > 0:
            piece = reader.exact(min(left, 65536))
            sink(piece)
            left -= len(piece)
    return False, []


def split_target(target):
    """Path and query of a raw target; an absolute-form target loses its
    scheme and authority, nothing else is touched."""
    rest = target
    if "://" in target.split("?", 1)[0] and not target.startswith("/"):
        after = target.split("://", 1)[1]
        slash = after.find("/")
        rest = after[slash:] if slash >= 0 else ""
    path, sep, query = rest.partition("?")
    return path, (query if sep else None)


def pattern_bytes(offset, n):
    """Bytes offset..offset+n of the generated body (see PATTERN)."""
    start = offset % len(PATTERN)
    reps = (start + n) // len(PATTERN) + 1
    return (PATTERN * reps)[start:start + n]


def status_line(status, reason=..., version="HTTP/1.1"):
    """reason: ... the standard phrase, None no reason and no blank, "" a blank."""
    if reason is ...:
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
    if reason is None:
        return "%s %03d" % (version, status)
    return "%s %03d %s" % (version, status, reason)


def b64(data):
    return base64.b64encode(data).decode("ascii")


def text_or_none(data):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


# ---------------------------------------------------------------- sockets

def shut(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except (OSError, ValueError):
        pass


def close_notify(sock):
    """Ends TLS as an orderly close does: close_notify goes out, the peer's
    own is not waited for. A plain socket is left as it is."""
    if not isinstance(sock, ssl.SSLSocket):
        return
    try:
        sock.setblocking(False)
        sock.unwrap()  # sends, then finds the peer's not there yet
    except (OSError, ValueError):
        pass


def close_quietly(sock):
    try:
        sock.close()
    except OSError:
        pass


def abort(sock):
    """Closes with a reset instead of an orderly FIN."""
    try:
        raw = sock
        if isinstance(sock, ssl.SSLSocket):
            raw = socket.socket(fileno=sock.detach())
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        raw.close()
    except OSError:
        pass


def readable(sock, timeout):
    """Whether the socket has data or EOF within timeout seconds."""
    if isinstance(sock, ssl.SSLSocket) and sock.pending():
        return True
    try:
        r, _, _ = select.select([sock], [], [], max(0.0, timeout))
    except (OSError, ValueError):
        return True
    return bool(r)
