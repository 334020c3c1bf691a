// TLS settings from PEM texts, checked before anything is sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/net/connect.h"

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TlsPem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("vok-net-pem-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string d = dir_.string();
    for (const char* name : {"a", "b"}) {
      std::string cmd = "openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj /CN=" + std::string(name) +
                        " -keyout " + d + "/" + name + ".key -out " + d + "/" + name + ".crt >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    cert_a_ = ReadFile(dir_ / "a.crt");
    key_a_ = ReadFile(dir_ / "a.key");
    cert_b_ = ReadFile(dir_ / "b.crt");
    key_b_ = ReadFile(dir_ / "b.key");
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static inline std::filesystem::path dir_;
  static inline std::string cert_a_, key_a_, cert_b_, key_b_;
};

TEST_F(TlsPem, Roots) {
  const std::string garbage_block = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string name;
    std::string ca;
    bool ok;
  } cases[] = {
      {"one certificate", cert_a_, true},
      {"two certificates", cert_a_ + cert_b_, true},
      {"a broken block before a good one", garbage_block + cert_a_, true},
      {"a key block and a certificate", key_b_ + cert_a_, true},
      {"text around the block", "roots:\n" + cert_a_ + "end\n", true},
      {"no PEM at all", "not a certificate", false},
      {"only a key", key_a_, false},
      {"only a broken block", garbage_block, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::TlsSettings s;
    s.ca_pem = c.ca;
    auto ctx = net::NewTlsContext(s);
    EXPECT_EQ(ctx.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(base::Msg(ctx.error()), "Failed to parse root certificate");
    }
  }
}

TEST_F(TlsPem, RootsAreIgnoredWithoutVerification) {
  net::TlsSettings s;
  s.verify = false;
  s.ca_pem = "not a certificate";
  EXPECT_TRUE(net::NewTlsContext(s).ok());
}

TEST_F(TlsPem, ClientKeyPair) {
  struct Case {
    std::string name;
    std::string cert, key;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"matching pair", cert_a_, key_a_, nullptr},
      {"chain: leaf first", cert_a_ + cert_b_, key_a_, nullptr},
      {"key of another certificate", cert_a_, key_b_, "tls: private key does not match public key"},
      {"chain with the key of its second", cert_a_ + cert_b_, key_b_, "tls: private key does not match public key"},
      {"no certificate", "junk", key_a_, "tls: no certificate found in the client certificate"},
      {"no key", cert_a_, cert_a_, "tls: failed to parse the client private key"},
      // Only both together count.
      {"certificate without key", cert_a_, "", nullptr},
      {"key without certificate", "", key_a_, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::TlsSettings s;
    s.cert_pem = c.cert;
    s.key_pem = c.key;
    auto ctx = net::NewTlsContext(s);
    if (c.error == nullptr) {
      EXPECT_TRUE(ctx.ok()) << base::Msg(ctx.error());
    } else {
      ASSERT_FALSE(ctx.ok());
      EXPECT_EQ(base::Msg(ctx.error()), c.error);
    }
  }
}

TEST_F(TlsPem, KeyPairIsCheckedBeforeRoots) {
  net::TlsSettings s;
  s.cert_pem = cert_a_;
  s.key_pem = key_b_;
  s.ca_pem = "junk";
  auto ctx = net::NewTlsContext(s);
  ASSERT_FALSE(ctx.ok());
  EXPECT_EQ(base::Msg(ctx.error()), "tls: private key does not match public key");
}

}  // namespace
