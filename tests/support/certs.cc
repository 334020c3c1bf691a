/*
 * Gets test certificates by running the Python launcher's certs command and reading the one JSON
 * line it prints. MakeCerts starts it as a Child, waits up to 60 s for the line, stops it and
 * copies the paths into a TestCerts. OwnKeys only prepares a directory, so it has to run before
 * MakeCerts on the same directory.
 */
#include "tests/support/certs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/json/json.h"
#include "tests/support/child.h"

namespace testsupport {

bool MakeCerts(const std::string& dir, TestCerts* out, std::string* error) {
  Child child;
  if (!child.Start({PythonPath(), RunPyPath(), "certs", "--dir", dir}, error)) return false;
  std::string line;
  if (!child.ReadLine(std::chrono::milliseconds(60000), &line, error)) {
    *error = "making the test certificates failed: " + *error;
    return false;
  }
  child.Stop();
  auto parsed = json::Parse(line);
  if (!parsed.ok() || !parsed.value().is_object()) {
    *error = "the certificate maker printed no JSON: " + line;
    return false;
  }
  const json::Value& v = parsed.value();
  // A missing or non-string key gives "". Only ca and server are checked below, so any other path
  // may come back empty.
  auto get = [&](const char* key) {
    const json::Value* f = v.find(key);
    return f != nullptr && f->is_string() ? f->text() : std::string();
  };
  *out = TestCerts{
      .dir = get("dir"),
      .ca = get("ca"),
      .ca_key = get("ca_key"),
      .server = get("server"),
      .server_key = get("server_key"),
      .wrong_name = get("wrong_name"),
      .wrong_name_key = get("wrong_name_key"),
      .self_signed = get("self_signed"),
      .self_signed_key = get("self_signed_key"),
      .client_ca = get("client_ca"),
      .client_ca_key = get("client_ca_key"),
      .client = get("client"),
      .client_key = get("client_key"),
      .client_rsa_key = get("client_rsa_key"),
      .client_chain = get("client_chain"),
  };
  if (out->ca.empty() || out->server.empty()) {
    *error = "the certificate maker's answer lacks paths: " + line;
    return false;
  }
  return true;
}

bool OwnKeys(const std::string& dir, std::string* error) {
  // A directory that is already there is accepted, with whatever mode it has.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "making " + dir + ": " + std::strerror(errno);
    return false;
  }
  // Opening the stream creates the file; nothing is written, as its presence is the mark.
  std::ofstream mark(dir + "/.own-keys");
  if (!mark) {
    *error = "marking " + dir + " for keys of its own failed";
    return false;
  }
  return true;
}

}  // namespace testsupport
