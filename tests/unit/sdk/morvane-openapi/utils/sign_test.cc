
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

constexpr const char* kAlg = "ZMX3-HMAC-SHA256";

TextMap CommonHeaders() {
  return {{"host", "127.0.0.1:18080"},
          {"x-zmx-date", "2024-01-02T15:04:05Z"},
          {"x-zmx-signature-nonce", "0123456789abcdef0123456789abcdef"},
          {"accept", "application/json"},
          {"user-agent", "ZentaCloud (linux; amd64) gcc/12 Core/0.01 KilnDSL/2"}};
}

// The two reference requests, whose values the fake cloud's verifier checks too.
TEST(MorvaneUtilsZmx3Vectors, GetWithQuery) {
  SignRequest req{"GET", "/api/v1/workspaces", {{"PageSize", "20"}, {"WorkspaceName", "a b*c~"}}, CommonHeaders()};
  req.headers["x-zmx-version"] = "2021-02-04";
  req.headers["x-zmx-action"] = "ListWorkspaces";
  std::string payload = text::HexEncode(Hash("", kAlg));
  ASSERT_EQ(payload, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  req.headers["x-zmx-content-sha256"] = payload;

  EXPECT_EQ(getCanonicalQueryString(req.query), "PageSize=20&WorkspaceName=a%20b%2Ac~");
  EXPECT_EQ(GetAuthorization(req, kAlg, payload, "AKID", "SECRET"),
            "ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=host;x-zmx-action;x-zmx-content-sha256;x-zmx-date;"
            "x-zmx-signature-nonce;x-zmx-version,"
            "Signature=10788863f454ac838d9c48fa93b421f962938a85fc1990c30b5e559b4905eb36");
}

TEST(MorvaneUtilsZmx3Vectors, PostWithBodyAndToken) {
  SignRequest req{"POST", "/api/v2/instances", {}, CommonHeaders()};
  req.headers["content-type"] = "application/json; charset=utf-8";
  req.headers["x-zmx-action"] = "CreateInstance";
  req.headers["x-zmx-version"] = "2022-01-01";
  req.headers["x-zmx-accesskey-id"] = "AKID";
  req.headers["x-zmx-security-token"] = "TOK";
  req.headers["x-zmx-credentials-provider"] = "default/env";
  std::string payload = text::HexEncode(Hash(R"({"Name":"x<y"})", kAlg));
  ASSERT_EQ(payload, "afe6960d72b0636079f5db01cfca24f5be4f2db4fe96454da46e01f822d6d958");
  req.headers["x-zmx-content-sha256"] = payload;

  EXPECT_EQ(getCanonicalQueryString(req.query), "");
  EXPECT_EQ(GetAuthorization(req, kAlg, payload, "AKID", "SECRET"),
            "ZMX3-HMAC-SHA256 Credential=AKID,SignedHeaders=content-type;host;x-zmx-accesskey-id;x-zmx-action;"
            "x-zmx-content-sha256;x-zmx-credentials-provider;x-zmx-date;x-zmx-security-token;"
            "x-zmx-signature-nonce;x-zmx-version,"
            "Signature=34fe6bf6ea3dc413c3e8a167004aad0721b75608941bdd9ad3f61047177e4f98");
}

TEST(MorvaneUtilsCanonicalQuery, Table) {
  struct Case {
    const char* name;
    TextMap query;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty value keeps =", {{"b", "x y"}, {"a", ""}}, "a=&b=x%20y"},
      {"absent value like empty", {{"a", std::nullopt}, {"b", "1"}}, "a=&b=1"},
      {"star and tilde", {{"k", "x*y~z"}}, "k=x%2Ay~z"},
      {"plus in a raw key", {{"a+b", "1"}}, "a%20b=1"},
      {"star in a raw key", {{"a*", "1"}}, "a%2A=1"},
      {"encoded tilde in a raw key", {{"a%7E", "1"}}, "a~=1"},
      {"reserved bytes upper-case hex", {{"q", "a+b&c=d/%"}}, "q=a%2Bb%26c%3Dd%2F%25"},
      {"utf-8 bytes", {{"q", "\xc3\xa9"}}, "q=%C3%A9"},
      {"keys bytewise", {{"b", "1"}, {"B", "2"}, {"a", "3"}}, "B=2&a=3&b=1"},
      {"no query", {}, ""},
      {"leading ampersands stripped", {{"&x", "1"}}, "x=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(getCanonicalQueryString(c.query), c.want) << c.name;
}

TEST(MorvaneUtilsCanonicalHeaders, Table) {
  struct Case {
    const char* name;
    TextMap headers;
    std::string block;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"case-folded names join sorted values",
       {{"X-Zmx-Meta", "b"}, {"x-zmx-meta", "a"}},
       "x-zmx-meta:a,b\n",
       {"x-zmx-meta"}},
      {"values trimmed", {{"Host", "  h:1 \t"}}, "host:h:1\n", {"host"}},
      {"absent value signs empty", {{"x-zmx-a", std::nullopt}}, "x-zmx-a:\n", {"x-zmx-a"}},
      {"only host, content-type and x-zmx-*",
       {{"Authorization", "x"},
        {"accept", "*/*"},
        {"user-agent", "u"},
        {"Content-Type", "text/plain"},
        {"x-zmxfoo", "no"},
        {"X-ZMX-B", "2"}},
       "content-type:text/plain\nx-zmx-b:2\n",
       {"content-type", "x-zmx-b"}},
      {"none", {{"accept", "x"}}, "", {}},
  };
  for (const Case& c : cases) {
    CanonicalHeaders got = getCanonicalHeaders(c.headers);
    EXPECT_EQ(got.block, c.block) << c.name;
    EXPECT_EQ(got.names, c.names) << c.name;
  }
}

// The canonical request is checked through the signature of a hand-built
// string to sign: a blank line before the signed names, paths swapped but
// not encoded.
TEST(MorvaneUtilsGetAuthorization, CanonicalRequestShape) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string canonical_path;
  };
  const std::vector<Case> cases = {
      {"absent path", std::nullopt, "/"},
      {"empty path", "", "/"},
      {"plus star and encoded tilde", "/a+b/c*d/%7Ee f", "/a%20b/c%2Ad/~e f"},
  };
  for (const Case& c : cases) {
    SignRequest req{"PUT", c.path, {{"x", "1"}}, {{"Host", " h "}, {"user-agent", "u"}}};
    std::string canonical = "PUT\n" + c.canonical_path + "\nx=1\nhost:h\n\nhost\nPH";
    std::string want_sig =
        text::HexEncode(SignatureMethod("S", std::string(kAlg) + "\n" + text::HexEncode(Hash(canonical, kAlg)), kAlg));
    EXPECT_EQ(GetAuthorization(req, kAlg, "PH", "AK", "S"),
              "ZMX3-HMAC-SHA256 Credential=AK,SignedHeaders=host,Signature=" + want_sig)
        << c.name;
  }
}

TEST(MorvaneUtilsGetAuthorization, UnknownAlgorithmGivesEmptySignature) {
  SignRequest req{"GET", "/", {}, {{"host", "h"}}};
  EXPECT_EQ(GetAuthorization(req, "ZMX3-NONE", "", "AK", "S"), "ZMX3-NONE Credential=AK,SignedHeaders=host,Signature=");
}

TEST(MorvaneUtilsDigests, KnownValues) {
  struct Case {
    std::string got;
    std::string want;
  };
  const std::string long_key(100, 'k');
  const std::vector<Case> cases = {
      {text::HexEncode(Hash("abc", "ZMX3-HMAC-SHA256")),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {text::HexEncode(Hash("abc", "ZMX3-RSA-SHA256")),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {text::HexEncode(Hash("abc", "ZMX3-HMAC-SM3")),
       "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {Hash("abc", "SHA256"), ""},
      // RFC 4231 case 2.
      {text::HexEncode(SignatureMethod("Jefe", "what do ya want for nothing?", "ZMX3-HMAC-SHA256")),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {text::HexEncode(SignatureMethod("Jefe", "what do ya want for nothing?", "ZMX3-HMAC-SM3")),
       "2e87f1d16862e6d964b50a5200bf2b10b764faa9680a296a2405f24bec39f882"},
      // A key longer than the block is hashed first.
      {text::HexEncode(SignatureMethod(long_key, "data", "ZMX3-HMAC-SM3")),
       "d2e3191973421dc0792b6ec5e1a5b5c26652d764b024ba8c20221f0396fedfe8"},
      {SignatureMethod("k", "t", "HMAC-SHA256"), ""},
      {text::HexEncode(std::string_view("\x00\xff\x10", 3)), "00ff10"},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

constexpr const char* kPkcs8Body =
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAK40JGsCqgflqKXl\n"
    "1LYLNyMvFoiET8FB88U7T7yZ1d/bODKu9pyde/OM+VyvGcWfzKvkh0l2FrvSKHSj\n"
    "IyjmO3xjpqPDnggt6BkpiGf6wqVZoRRkRi27P6ArVhu8wPO+qYL9jL8jfCevZ2uG\n"
    "W1kaq90Gif1gK00QpoM5P5YbTO+fAgMBAAECgYEAhQWT+ZLjO3yHN4c00n3l8Jv4\n"
    "XO6L6ErwVl9gF+hwhKvlUe6Aqj8nc2bm03tx9pJ7u5aaJ+JgobNs6QPZyVVlfefj\n"
    "UJpIdbnOL8wQGcDJqoAEP+5Bunh2JV2aiXrVtFGlny3R8JewphkP55TpNzjr9YXW\n"
    "+K6CL3HVXIdEfN3OXGECQQDb25ckOYisBX4a07jE2cLIstnZy9ncXqKPdkGSXMt/\n"
    "SdKaxl1sF1aL5OBVMP0zDNb0jBa2o3kHS/JKSqSK+0BDAkEAytdDOj5WHyLT46y8\n"
    "YjFDQsrpWvohJ5PB++Hxq14LHO0jd4nCzNojChDAU+Ko1LfvFQ7+jeRopuL0JoGE\n"
    "TjCbdQJAV2/tnCqFgGRu0pyBT0iLfuYiXcwEyO+aFxQg3+SnyefCKmvZm7NsaBaO\n"
    "YVMqX7MrifZs0hYRfCVoJsOozN0/oQJANcFGd7D9cdLxBG1Kn1se0BymKw4Oq0Zl\n"
    "KjN+sEOD/m5577v6e/9zOb+muJRg2b7FBXerzj6x3UhYG7xHK9GF4QJATpDN87UF\n"
    "/Vg2rnQAoDsWwdf7UDoJwGYTODbl5rX4GKQxixwXrGcO7jpoC+FMmCJbiUQ+LGb1\n"
    "QtvbRjyzsxMgbw==";

// PKCS#1 v1.5 signatures are deterministic: the value was made with the
// openssl command line from the same key.
constexpr const char* kRsaSignatureOfAbc =
    "506e698614bb03aa0e7388041768302c2ce1fadd01a0f4636594be8b6172cb36575782eaea3985b7e913383a72e747a9d599084b14965a"
    "de11add440fe1146119816230866842fa63f8d2e75376bbc1fccb494702e8700a0b30ef522fd065b59fb6fec5bbe5e503e2d11c662d3a7"
    "a1c4daa1858a338e196569da1c138718e47f";

TEST(MorvaneUtilsRsaSignature, KeyForms) {
  const std::string text = "ZMX3-RSA-SHA256\nabc";
  struct Case {
    const char* name;
    std::string key;
    std::string want;
  };
  const std::string body = kPkcs8Body;
  const std::vector<Case> cases = {
      {"bare base64 pkcs8", body, kRsaSignatureOfAbc},
      {"rsa label holding pkcs8", "-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n-----END RSA PRIVATE KEY-----",
       kRsaSignatureOfAbc},
      {"not a key", "not a key", ""},
      {"empty", "", ""},
      // An EC key parses as PKCS#8 but is no RSA key.
      {"ec key",
       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgvflA2WiLLMYqwFl9\n"
       "x7aX3534/vw6DdsqgR/uSDBSIS6hRANCAASrui9aqhDYrXmO14MFda7V1YtWFHIe\n"
       "K+RJrfAzWoG2dgYkjIndjC1e13NwEmA8FRUkaAAxJmUlr/i/VqN6DLWI",
       ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::HexEncode(SignatureMethod(c.key, text, "ZMX3-RSA-SHA256")), c.want) << c.name;
}

TEST(MorvaneUtilsParsePrivateKey, Forms) {
  const std::string body = kPkcs8Body;
  struct Case {
    const char* name;
    std::string key;
    enum { kKey, kNoKey, kInvalid, kParserError } want;
  };
  const std::vector<Case> cases = {
      {"bare base64 pkcs8", body, Case::kKey},
      {"rsa label holding pkcs8", "-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n-----END RSA PRIVATE KEY-----",
       Case::kKey},
      {"no pem block", "!!! not base64 !!!", Case::kInvalid},
      {"base64 that is no pkcs8", "bm90IGEga2V5", Case::kParserError},
      {"ec key is no rsa key",
       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgvflA2WiLLMYqwFl9\n"
       "x7aX3534/vw6DdsqgR/uSDBSIS6hRANCAASrui9aqhDYrXmO14MFda7V1YtWFHIe\n"
       "K+RJrfAzWoG2dgYkjIndjC1e13NwEmA8FRUkaAAxJmUlr/i/VqN6DLWI",
       Case::kNoKey},
  };
  for (const Case& c : cases) {
    auto got = parsePrivateKey(c.key);
    switch (c.want) {
      case Case::kKey:
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_NE(*got, nullptr) << c.name;
        break;
      case Case::kNoKey:
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(*got, nullptr) << c.name;
        break;
      case Case::kInvalid:
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error()->Message(), "PrivateKey is invalid") << c.name;
        break;
      case Case::kParserError:
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_NE(got.error()->Message(), "PrivateKey is invalid") << c.name;
        EXPECT_FALSE(got.error()->Message().empty()) << c.name;
        break;
    }
  }
}

TEST(MorvaneUtilsSorter, SortsBothListsByKey) {
  Sorter s{{"b", "A", "a"}, {"2", "3", "1"}};
  s.Sort();
  EXPECT_EQ(s.Keys, (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(s.Vals, (std::vector<std::string>{"3", "1", "2"}));
  EXPECT_EQ(s.Len(), 3u);
}

}  // namespace
}  // namespace morvane::utils
