// The test certificates of tests/fakes/certs.py, made in a directory the
// caller owns (a TempDir), never committed: RSA 2048, SHA-256; the server
// leaf has SAN DNS:localhost, IP:127.0.0.1 and IP:::1.
#pragma once

#include <string>

namespace testsupport {

struct TestCerts {
  std::string dir;
  std::string ca, ca_key;                    // the test CA
  std::string server, server_key;            // leaf from the CA
  std::string wrong_name, wrong_name_key;    // leaf from the CA for wrong.example only
  std::string self_signed, self_signed_key;  // self-signed, the server's names
  std::string client_ca, client_ca_key;      // signs the client certificate
  std::string client, client_key;            // client leaf (clientAuth)
  std::string client_rsa_key;                // client key in "RSA PRIVATE KEY" form
  std::string client_chain;                  // client leaf followed by the client CA
};

// Makes the files (keeping those already there) and fills *out with their
// paths; false with *error when openssl or the launcher failed.
bool MakeCerts(const std::string& dir, TestCerts* out, std::string* error);

// A suite run shares one set of keys among all its certificate directories
// (tests/fakes/certs.py); a test that needs two sets whose keys differ marks
// the second directory first (made if missing, with a file .own-keys in it),
// and that one gets keys of its own. False with *error when it cannot.
bool OwnKeys(const std::string& dir, std::string* error);

}  // namespace testsupport
