// TLS on OpenSSL over any Conn. The SSL object talks to the stream below
// through a small BIO whose reads and writes are that stream's own, so the
// deadline of the stream below bounds the handshake and every record, and a
// time-out keeps its type on the way up.
#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/net/conn_internal.h"

namespace net {

class TlsContext {
 public:
  TlsContext() = default;
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  ~TlsContext() {
    for (auto& [key, held] : sessions_)
      for (SSL_SESSION* session : held) SSL_SESSION_free(session);
    SSL_CTX_free(ctx);
  }

  // A session a server ("host:port") gave, for a new connection to it to
  // resume: a resumed handshake skips the certificate and the server's
  // signature, most of what a new connection costs. A TLS 1.3 ticket opens
  // one connection, the last one given first: OpenSSL marks a ticket used
  // once it resumed with it (one offered again would let an observer link
  // the connections), and each connection brings tickets of its own, once
  // its first answer is read. A burst of new connections uses them up
  // sooner than that: the last one left is then offered again, a copy for
  // each connection, until more come, as a full handshake for nearly every
  // connection of the burst would cost several times more. A TLS 1.2
  // session serves every connection until the server gives another. A
  // reference the caller frees, or null.
  SSL_SESSION* Resumable(const std::string& key) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = sessions_.find(key);
    if (it == sessions_.end()) return nullptr;
    auto& held = it->second;
    while (!held.empty()) {
      SSL_SESSION* session = held.back();
      if (SSL_SESSION_is_resumable(session) != 1) {
        held.pop_back();
        SSL_SESSION_free(session);
        continue;
      }
      if (SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION) {
        if (held.size() == 1) {
          if (SSL_SESSION* copy = SSL_SESSION_dup(session)) return copy;
        }
        held.pop_back();  // the reference goes to the caller
      } else {
        SSL_SESSION_up_ref(session);
      }
      return session;
    }
    return nullptr;
  }
  // Takes the reference. A TLS 1.2 session replaces what the server gave
  // before; TLS 1.3 tickets are kept up to kTicketsKept, the oldest going
  // first, so that a burst of connections opened at once resumes too.
  void Keep(const std::string& key, SSL_SESSION* session) const {
    std::lock_guard<std::mutex> l(mu_);
    auto& held = sessions_[key];
    const bool ticket = SSL_SESSION_get_protocol_version(session) == TLS1_3_VERSION;
    if (!ticket || held.size() >= kTicketsKept) {
      size_t drop = ticket ? held.size() - kTicketsKept + 1 : held.size();
      for (size_t i = 0; i < drop; ++i) SSL_SESSION_free(held[i]);
      held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    held.push_back(session);
  }

  SSL_CTX* ctx = nullptr;
  bool verify = true;

 private:
  // A server gives two tickets with each connection; a burst of new
  // connections is dialled 32 at a time.
  static constexpr size_t kTicketsKept = 64;

  mutable std::mutex mu_;
  mutable std::map<std::string, std::vector<SSL_SESSION*>> sessions_;
};

namespace {

// How much one read from the stream below may take for the session to
// decrypt: several full records.
constexpr size_t kReadAhead = 64 * 1024;

// The reason of the oldest queued OpenSSL error, in lower case; the queue is
// cleared either way so that nothing stale surfaces later.
std::string openSslReason(const char* fallback) {
  unsigned long code = ERR_peek_error();
  std::string text = fallback;
  if (code != 0) {
    if (const char* r = ERR_reason_error_string(code)) text = r;
  }
  ERR_clear_error();
  return internal::LowerFirst(text);
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr memBio(const std::string& pem) { return BioPtr(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))); }

// Never asks for a pass phrase on the terminal: an encrypted key just fails.
int noPassphrase(char*, int, int, void*) { return 0; }

struct X509List {
  std::vector<X509*> certs;
  X509List() = default;
  X509List(const X509List&) = delete;
  X509List& operator=(const X509List&) = delete;
  ~X509List() {
    for (X509* x : certs) X509_free(x);
  }
};

// Every CERTIFICATE block that parses, in order; other blocks and broken
// ones are skipped, like a root pool filled from PEM.
void readCertificates(const std::string& pem, X509List* out) {
  BioPtr bio = memBio(pem);
  while (bio) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) break;
    if (std::string_view(name) == "CERTIFICATE") {
      const unsigned char* p = data;
      if (X509* x = d2i_X509(nullptr, &p, len)) out->certs.push_back(x);
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  // The loop ends on "no start line"; left queued, it would be reported as
  // the cause of the next, unrelated TLS failure.
  ERR_clear_error();
}

base::Error useKeyPair(SSL_CTX* ctx, const std::string& cert_pem, const std::string& key_pem) {
  X509List chain;
  readCertificates(cert_pem, &chain);
  if (chain.certs.empty()) return base::New("tls: no certificate found in the client certificate");
  BioPtr bio = memBio(key_pem);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr;
  if (key == nullptr) {
    ERR_clear_error();
    return base::New("tls: failed to parse the client private key");
  }
  base::Error err;
  if (X509_check_private_key(chain.certs.front(), key) != 1) {
    err = base::New("tls: private key does not match public key");
  } else if (SSL_CTX_use_certificate(ctx, chain.certs.front()) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    err = base::New("tls: client certificate: " + openSslReason("rejected"));
  } else {
    for (size_t i = 1; i < chain.certs.size() && !err; ++i) {
      if (SSL_CTX_add1_chain_cert(ctx, chain.certs[i]) != 1) {
        err = base::New("tls: client certificate chain: " + openSslReason("rejected"));
      }
    }
  }
  if (!err && SSL_CTX_check_private_key(ctx) != 1) err = base::New("tls: private key does not match public key");
  EVP_PKEY_free(key);
  ERR_clear_error();
  return err;
}

base::Error useRoots(SSL_CTX* ctx, const std::string& ca_pem) {
  X509List roots;
  readCertificates(ca_pem, &roots);
  if (roots.certs.empty()) return base::New("Failed to parse root certificate");
  // A fresh store: these roots replace the system ones entirely.
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return base::New("tls: " + openSslReason("out of memory"));
  for (X509* x : roots.certs) X509_STORE_add_cert(store, x);  // a duplicate is harmless
  SSL_CTX_set_cert_store(ctx, store);
  ERR_clear_error();
  return nullptr;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// ---- sessions kept for resumption ---------------------------------------------

// Which context and server a connection's session belongs to; held by the
// connection, found from its SSL when the server hands out a session.
struct SessionSlot {
  const TlsContext* ctx = nullptr;
  std::string key;
};

int sessionSlotIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL hands over each session the server issues (TLS 1.3 sends them
// after the handshake); returning 1 keeps the reference.
int onNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* slot = static_cast<SessionSlot*>(SSL_get_ex_data(ssl, sessionSlotIndex()));
  if (slot == nullptr || slot->ctx == nullptr) return 0;
  slot->ctx->Keep(slot->key, session);
  return 1;
}

// ---- the BIO over a Conn ----------------------------------------------------

struct BioState {
  Conn* inner = nullptr;
  base::Error err;  // the stream's own error, kept for the caller
  bool eof = false;
  // Driven by a loop: the stream below is asked without waiting, and what
  // it would have waited for is a retry for the session.
  bool loop = false;
};

int connBioWrite(BIO* b, const char* data, size_t len, size_t* written) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (st->loop) {
    Want want = Want::kNothing;
    auto put = st->inner->TryWrite(std::string_view(data, len), &want);
    if (!put.ok()) {
      st->err = put.error();
      return 0;
    }
    if (*put == 0) {
      BIO_set_retry_write(b);
      return 0;
    }
    *written = *put;
    return 1;
  }
  if (base::Error e = st->inner->WriteAll(std::string_view(data, len))) {
    st->err = e;
    return 0;
  }
  *written = len;
  return 1;
}

int connBioRead(BIO* b, char* buf, size_t len, size_t* read_bytes) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  Want want = Want::kNothing;
  auto got = st->loop ? st->inner->TryRead(buf, len, &want) : st->inner->ReadSome(buf, len);
  if (!got.ok()) {
    st->err = got.error();
    return 0;
  }
  if (*got == 0 && want != Want::kNothing) {
    BIO_set_retry_read(b);
    return 0;
  }
  if (*got == 0) {
    st->eof = true;
    return 0;
  }
  *read_bytes = *got;
  return 1;
}

long connBioCtrl(BIO* b, int cmd, long, void*) {
  auto* st = static_cast<BioState*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return st != nullptr && st->eof ? 1 : 0;
    default:
      return 0;
  }
}

int connBioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* connBioMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vok conn");
    BIO_meth_set_write_ex(method, connBioWrite);
    BIO_meth_set_read_ex(method, connBioRead);
    BIO_meth_set_ctrl(method, connBioCtrl);
    BIO_meth_set_create(method, connBioCreate);
  });
  return method;
}

class TlsConn : public Conn {
 public:
  TlsConn(std::unique_ptr<Conn> inner, std::shared_ptr<BioState> state, SSL* ssl)
      : inner_(std::move(inner)), state_(std::move(state)), ssl_(ssl) {}

  // Where the sessions the server issues are kept.
  void KeepSessionsIn(const TlsContext& ctx, std::string key) {
    slot_.ctx = &ctx;
    slot_.key = std::move(key);
    SSL_set_ex_data(ssl_, sessionSlotIndex(), &slot_);
  }
  ~TlsConn() override { Close(); }

  void SetDeadline(SteadyClock::time_point at) override { inner_->SetDeadline(at); }

  base::Result<size_t> ReadSome(char* buf, size_t n) override {
    Want want = Want::kNothing;
    return Read(buf, n, &want);
  }

  base::Error WriteAll(std::string_view data) override {
    while (!data.empty()) {
      Want want = Want::kNothing;
      ASSIGN_OR_RETURN(size_t put, Write(data, &want));
      data.remove_prefix(put);
    }
    return nullptr;
  }

  int LoopFd() const override { return inner_->LoopFd(); }

  base::Result<size_t> TryRead(char* buf, size_t n, Want* want) override {
    Driven driven(*state_);
    return Read(buf, n, want);
  }

  base::Result<size_t> TryWrite(std::string_view data, Want* want) override {
    Driven driven(*state_);
    return Write(data, want);
  }

  bool IdleAlive() override { return ssl_ != nullptr && SSL_has_pending(ssl_) == 0 && inner_->IdleAlive(); }
  bool IdleAliveWatched() override {
    return ssl_ != nullptr && SSL_has_pending(ssl_) == 0 && inner_->IdleAliveWatched();
  }

  // Bytes the session already holds count as readable; otherwise the
  // socket's readiness is the best guess (a partial record may still block).
  // The session itself is not touched: a writer may be using it.
  base::Error WaitReadable(SteadyClock::time_point at) override {
    if (ssl_ == nullptr) return base::New("read on a closed connection");
    if (buffered_) return nullptr;
    return inner_->WaitReadable(at);
  }

  void Shutdown() override { inner_->Shutdown(); }
  std::string LocalAddress() const override { return inner_->LocalAddress(); }
  std::string RemoteAddress() const override { return inner_->RemoteAddress(); }
  bool EndedUnannounced() const override { return unannounced_; }

  void Close() override {
    if (ssl_ == nullptr) return;
    // A close_notify if it can go out at once; no waiting for the peer.
    inner_->SetDeadline(SteadyClock::now());
    SSL_shutdown(ssl_);
    ERR_clear_error();
    SSL_free(ssl_);  // frees the BIO too
    ssl_ = nullptr;
    inner_->Close();
  }

 private:
  // The stream below asked without waiting for as long as it lives.
  struct Driven {
    BioState& st;
    explicit Driven(BioState& s) : st(s) { st.loop = true; }
    ~Driven() { st.loop = false; }
  };

  // A read of the session; a retry the loop must wait for comes back as 0
  // with *want set (only when driven by a loop).
  base::Result<size_t> Read(char* buf, size_t n, Want* want) {
    *want = Want::kNothing;
    if (ssl_ == nullptr) return base::New("read on a closed connection");
    if (n == 0) return size_t{0};
    ERR_clear_error();
    size_t got = 0;
    if (SSL_read_ex(ssl_, buf, n, &got) == 1) {
      // Not only decrypted bytes: with read-ahead, whole records may wait in
      // the session's buffer while the socket has nothing more.
      buffered_ = SSL_has_pending(ssl_) == 1;
      return got;
    }
    int code = SSL_get_error(ssl_, 0);
    if (RetryFor(code, want)) return size_t{0};
    // OpenSSL is told to take a bare end of the link for a close_notify;
    // only the socket's own end, seen by the BIO, tells the two apart.
    if (code == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      unannounced_ = state_->eof;
      return size_t{0};
    }
    if (base::Error e = TakeStreamError()) return e;
    if (code == SSL_ERROR_SYSCALL && state_->eof) {
      ERR_clear_error();
      unannounced_ = true;
      return size_t{0};
    }
    return base::New("tls: " + openSslReason("read failed"));
  }

  base::Result<size_t> Write(std::string_view data, Want* want) {
    *want = Want::kNothing;
    if (ssl_ == nullptr) return base::New("write on a closed connection");
    if (data.empty()) return size_t{0};
    ERR_clear_error();
    size_t put = 0;
    if (SSL_write_ex(ssl_, data.data(), data.size(), &put) == 1) return put;
    if (RetryFor(SSL_get_error(ssl_, 0), want)) return size_t{0};
    if (base::Error e = TakeStreamError()) return e;
    return base::New("tls: " + openSslReason("write failed"));
  }

  // Whether `code` asks for the step again once the socket is ready.
  bool RetryFor(int code, Want* want) {
    if (!state_->loop || (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE)) return false;
    ERR_clear_error();
    *want = code == SSL_ERROR_WANT_READ ? Want::kRead : Want::kWrite;
    return true;
  }

  base::Error TakeStreamError() {
    base::Error e = std::move(state_->err);
    state_->err = nullptr;
    if (e) ERR_clear_error();
    return e;
  }

  std::unique_ptr<Conn> inner_;
  std::shared_ptr<BioState> state_;
  SessionSlot slot_;
  SSL* ssl_;
  std::atomic<bool> buffered_{false};  // the last read left bytes in the session
  bool unannounced_ = false;           // the end came without close_notify
};

}  // namespace

base::Result<std::shared_ptr<const TlsContext>> NewTlsContext(const TlsSettings& settings) {
  auto out = std::make_shared<TlsContext>();
  out->ctx = SSL_CTX_new(TLS_client_method());
  if (out->ctx == nullptr) return base::New("tls: " + openSslReason("cannot create a context"));
  // A loop's write may take part of its bytes, and offers the rest again
  // from wherever its buffer then lies.
  SSL_CTX_set_mode(out->ctx, SSL_MODE_AUTO_RETRY | SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A record's header and body in one read, and whatever else has arrived:
  // several records of a large answer at a time.
  SSL_CTX_set_read_ahead(out->ctx, 1);
  SSL_CTX_set_default_read_buffer_len(out->ctx, kReadAhead);
  // Bodies carry their own framing; a peer that closes without close_notify
  // ends the stream like one that sends it, and the one reader that cannot
  // tell a cut from the end, a body read until the close, asks
  // EndedUnannounced.
  SSL_CTX_set_options(out->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Every road (services, credentials, the data plane, the local proxy's
  // upstream, the terminal's WebSocket) gets its context here, so this is
  // the floor of them all: TLS 1.0 and 1.1 are deprecated (RFC 8996), and
  // would carry tokens over RSA key transport and SHA-1.
  if (SSL_CTX_set_min_proto_version(out->ctx, TLS1_2_VERSION) != 1) {
    return base::New("tls: " + openSslReason("cannot set the lowest protocol version"));
  }
  // Sessions are kept by the context per server, not in OpenSSL's own
  // cache, which a client never looks in.
  SSL_CTX_set_session_cache_mode(out->ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(out->ctx, onNewSession);
  out->verify = settings.verify;
  if (!settings.cert_pem.empty() && !settings.key_pem.empty()) {
    RETURN_IF_ERROR(useKeyPair(out->ctx, settings.cert_pem, settings.key_pem));
  }
  if (settings.verify) {
    SSL_CTX_set_verify(out->ctx, SSL_VERIFY_PEER, nullptr);
    if (!settings.ca_pem.empty()) {
      RETURN_IF_ERROR(useRoots(out->ctx, settings.ca_pem));
    } else {
      // The system roots; OpenSSL reads SSL_CERT_FILE and SSL_CERT_DIR here.
      SSL_CTX_set_default_verify_paths(out->ctx);
    }
  } else {
    SSL_CTX_set_verify(out->ctx, SSL_VERIFY_NONE, nullptr);
  }
  ERR_clear_error();
  return std::shared_ptr<const TlsContext>(std::move(out));
}

namespace internal {

base::Result<std::unique_ptr<Conn>> StartTls(std::unique_ptr<Conn> inner, const TlsContext& ctx,
                                             const std::string& host, const std::string& port,
                                             const Deadline& deadline) {
  const std::string during = "tls handshake with " + host;
  ERR_clear_error();
  SSL* ssl = SSL_new(ctx.ctx);
  if (ssl == nullptr) return base::New(during + ": " + openSslReason("cannot create a session"));
  auto state = std::make_shared<BioState>();
  state->inner = inner.get();
  BIO* bio = BIO_new(connBioMethod());
  if (bio == nullptr) {
    SSL_free(ssl);
    return base::New(during + ": " + openSslReason("cannot create a BIO"));
  }
  BIO_set_data(bio, state.get());
  SSL_set_bio(ssl, bio, bio);
  // From here the connection owns the session; on failure it frees it.
  auto conn = std::make_unique<TlsConn>(std::move(inner), state, ssl);

  const bool ip = isIpLiteral(host);
  if (!ip) SSL_set_tlsext_host_name(ssl, host.c_str());
  if (ctx.verify) {
    if (ip) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      // The subjectAltName alone names the server (RFC 6125): a Common Name
      // is never read as a host name, whatever the certificate lacks.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
      SSL_set1_host(ssl, host.c_str());
    }
  }
  const std::string server = JoinHostPort(host, port);
  conn->KeepSessionsIn(ctx, server);
  if (SSL_SESSION* resumed = ctx.Resumable(server)) {
    SSL_set_session(ssl, resumed);
    SSL_SESSION_free(resumed);
  }
  conn->SetDeadline(deadline.at);
  if (SSL_connect(ssl) != 1) {
    if (state->err) {
      base::Error e = std::move(state->err);
      ERR_clear_error();
      return Phase(e, deadline, during);
    }
    long verdict = SSL_get_verify_result(ssl);
    if (ctx.verify && verdict != X509_V_OK) {
      ERR_clear_error();
      const std::string reason = X509_verify_cert_error_string(verdict);
      return base::Error(std::make_shared<ConnectFault>(ConnectFault::Kind::kCertificate, server, reason,
                                                        during + ": certificate verify failed: " + reason));
    }
    std::string reason = "the server closed the connection";
    if (state->eof) {
      ERR_clear_error();
    } else {
      reason = openSslReason("handshake failed");
    }
    return base::Error(
        std::make_shared<ConnectFault>(ConnectFault::Kind::kHandshake, server, reason, during + ": " + reason));
  }
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace internal
}  // namespace net
