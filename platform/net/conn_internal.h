// Pieces of the connect step shared between this folder's .cc files, and
// with the loopback server's upstream exchanges (platform/net/server), which
// word their time-outs as the client does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/connect.h"

namespace net::internal {

// "connection refused" from errno/strerror texts: lower case first letter.
std::string LowerFirst(std::string text);
std::string ErrnoText(int err);

// A stream over a connected socket; takes ownership of `fd`.
std::unique_ptr<Conn> NewFdConn(int fd);

// `inner` with `first` read from it already: reads return those bytes before
// any of the stream's own.
std::unique_ptr<Conn> WithFirstBytes(std::unique_ptr<Conn> inner, std::string first);

// The TLS client handshake over `inner`, with SNI and the name check for
// `host` (an IP literal: no SNI, checked against the IP SAN), resuming the
// last session the context keeps for `host` and `port` when there is one.
base::Result<std::unique_ptr<Conn>> StartTls(std::unique_ptr<Conn> inner, const TlsContext& ctx,
                                             const std::string& host, const std::string& port,
                                             const Deadline& deadline);

// The dial over addresses already resolved (IP literals, in the resolver's
// order), with the fast fallback between families; DialTcp's second half.
base::Result<std::unique_ptr<Conn>> DialAddresses(const std::vector<std::string>& ips, unsigned short port,
                                                  const std::string& local_addr, const Deadline& deadline);

// A TimeoutError "<during>: <limit> exceeded" for a time-out, else `err`
// wrapped with `during`.
base::Error Phase(const base::Error& err, const Deadline& deadline, const std::string& during);

}  // namespace net::internal
