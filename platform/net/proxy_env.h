// The proxy the environment names for one connection, for the clients that
// follow the environment (the credential services, the pod web terminal).
//
// Rules (the request runtime has different ones, from its options):
//  - the proxy: for "https" HTTPS_PROXY, else https_proxy; for "http"
//    HTTP_PROXY, else http_proxy; the first non-empty one wins. A value
//    without "://" is taken as "http://<value>".
//  - NO_PROXY, else no_proxy (the first non-empty): entries split at ",",
//    blanks trimmed, compared without regard to case. "*" bypasses every
//    host. Otherwise an entry (leading "*" and "." dropped) matches the host
//    itself and every name below it ("example.com" covers "a.example.com",
//    never "badexample.com"); an entry with ":port" matches only that port
//    (the scheme's default when the request names none).
//  - loopback (localhost, *.localhost, 127.0.0.0/8, ::1) is never proxied.
#pragma once

#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/net/http.h"

namespace net {

// nullopt: connect directly. An unparsable proxy value is an error.
base::Result<std::optional<Url>> ProxyFromEnvironment(const std::string& scheme, const std::string& host,
                                                      const std::string& port);

}  // namespace net
