// Per-service client configuration: endpoint choice and its warning, the
// probe configuration, the invoker's configuration, and calls through the
// invoker against the fake cloud, which checks every signature.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "internal/config/config.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/openapi/trace.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "sdk/morvane-openapi/client/client.h"
#include "sdk/morvane-openapi/models/models.h"
#include "tests/support/env.h"
#include "tests/support/gtest_fakes.h"

namespace {

using Profile = std::map<std::string, std::string>;
using testsupport::FakePtr;
using testsupport::StartFake;

constexpr const char* kDomain = "zentacloudapi.com";

// Builds a configuration from one profile held in memory, with empty paths. The environment still
// counts, as the tests that call Set rely on, and debug stands for the command-line switch.
vok::config::Config MakeConfig(const Profile& values, bool debug = false) {
  vok::config::File file;
  file.Profiles["default"] = values;
  return vok::config::Config(vok::config::Paths{}, file, vok::config::Overrides{"", "", debug});
}

// Joins the word, the region and kDomain with dots, exactly as given. It neither lowers nor checks
// anything, so a test must pass the form it expects, "myprod" for the product "MyProd".
std::string Host(const std::string& word, const std::string& region) { return word + "." + region + "." + kDomain; }

std::string Warning(const std::string& global, const std::string& product, const std::string& derived,
                    const std::string& key) {
  // The key is passed apart from the product because the two can differ: "vok-trn" is set by
  // endpoint_trn, while "vokstudio" keeps its full name in the key.
  return "[warn] using the global endpoint " + global + " for " + product + " (normally " + derived +
         "). Set endpoint_" + key + " to scope an override, or clear 'endpoint' when you no longer need it.\n";
}

bool IsUsage(const base::Error& e) { return base::As<vok::errs::UsageError>(e) != nullptr; }

class OpenApi : public ::testing::Test {
 protected:
  // The environment for the whole test. Tests that set a different variable in each case make a
  // further one inside their loop.
  testsupport::ScopedTestEnv env_;
};

TEST_F(OpenApi, ConfigForProductChoosesTheEndpoint) {
  const std::string derived_trn = Host("vok-trn", "zn-east-1");
  // The rows fix the order of choice: the product's own endpoint, then the global one, then a host
  // derived from product and region. Only the last needs both of these, which is why a global
  // endpoint works with no region or with an empty product. When want_error is set, the loop does
  // not look at the endpoint or the warning.
  struct Case {
    const char* name;
    std::string product;
    Profile profile;
    bool writer;
    std::string want_endpoint;  // "" with want_error
    std::string want_error;
    std::string want_warning;
  } cases[] = {
      {"no region, no endpoint",
       "vok-nbk",
       {},
       true,
       "",
       "region is required to derive an endpoint; set --region or VOK_REGION",
       ""},
      {"product endpoint without region", "vok-nbk", {{"endpoint_nbk", "nbk.local:1"}}, true, "nbk.local:1", "", ""},
      {"derived", "vok-trn", {{"region", "zn-east-1"}}, true, derived_trn, "", ""},
      {"qel alias", "qel", {{"region", "zn-east-1"}}, true, Host("vok-qel", "zn-east-1"), "", ""},
      {"vokstudio alias", "vokstudio", {{"region", "zn-west-2"}}, true, Host("vok", "zn-west-2"), "", ""},
      {"capitals lowered", "MyProd", {{"region", "zn-east-1"}}, true, Host("myprod", "zn-east-1"), "", ""},
      {"aliases match exactly, before lowering",
       "QEL",
       {{"region", "zn-east-1"}},
       true,
       Host("qel", "zn-east-1"),
       "",
       ""},
      {"empty product", "", {{"region", "zn-east-1"}}, true, "", "product is required to derive an endpoint", ""},
      {"global differs: one warning",
       "vok-trn",
       {{"region", "zn-east-1"}, {"endpoint", "g.local:9"}},
       true,
       "g.local:9",
       "",
       Warning("g.local:9", "vok-trn", derived_trn, "trn")},
      {"vokstudio keeps its name in the warning",
       "vokstudio",
       {{"region", "zn-east-1"}, {"endpoint", "g"}},
       true,
       "g",
       "",
       Warning("g", "vokstudio", Host("vok", "zn-east-1"), "vokstudio")},
      {"global equals derived",
       "vok-trn",
       {{"region", "zn-east-1"}, {"endpoint", derived_trn}},
       true,
       derived_trn,
       "",
       ""},
      {"global differs, no writer", "vok-trn", {{"region", "zn-east-1"}, {"endpoint", "g"}}, false, "g", "", ""},
      {"global without region: no error, no warning", "vok-trn", {{"endpoint", "g"}}, true, "g", "", ""},
      {"global with empty product", "", {{"region", "zn-east-1"}, {"endpoint", "g"}}, true, "g", "", ""},
      {"product endpoint beats global, silently",
       "vok-nbk",
       {{"region", "zn-east-1"}, {"endpoint", "g"}, {"endpoint_nbk", "own"}},
       true,
       "own",
       "",
       ""},
      {"other products have no key of their own",
       "zorvel2",
       {{"region", "zn-east-1"}, {"endpoint_zorvel", "own"}},
       true,
       Host("zorvel2", "zn-east-1"),
       "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vok::config::Config cfg = MakeConfig(c.profile);
    std::ostringstream w;
    // A null writer means that a warning is dropped and not that the call fails; the endpoint is
    // chosen in the same way.
    auto got = vok::openapi::ConfigForProduct(cfg, c.product, c.writer ? &w : nullptr);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(base::Msg(got.error()), c.want_error);
      // The type matters as well as the text: these errors must be recognisable as mistakes in the
      // user's settings.
      EXPECT_TRUE(IsUsage(got.error()));
      continue;
    }
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    EXPECT_EQ((*got)->Endpoint, c.want_endpoint);
    // Compared in full, so an expected "" also proves that nothing was written, as when the global
    // endpoint equals the derived one.
    EXPECT_EQ(w.str(), c.want_warning);
  }
}

TEST_F(OpenApi, EnvironmentEndpointsAndTheFieldsSet) {
  // The variable is the profile key in capitals with VOK_ in front, so this one plays the part of
  // endpoint_nbk.
  env_.Set("VOK_ENDPOINT_NBK", "env-nbk:1");
  {
    vok::config::Config cfg = MakeConfig({});
    // There is no region anywhere at this point; the call succeeds because the endpoint is given
    // and nothing has to be derived.
    auto got = vok::openapi::ConfigForProduct(cfg, "vok-nbk", nullptr);
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    const auto& c = **got;
    EXPECT_EQ(c.Endpoint, "env-nbk:1");
    EXPECT_EQ(c.RegionId, std::optional<std::string>("")) << "set even when empty";
    EXPECT_EQ(c.ConnectTimeout, 30000);
    EXPECT_EQ(c.ReadTimeout, 30000);
    // Protocol and user agent stay unset, not set to an empty string, when nothing configures
    // them; RegionId above is treated the other way.
    EXPECT_FALSE(c.Protocol.has_value());
    EXPECT_FALSE(c.UserAgent.has_value());
    EXPECT_FALSE(c.HttpClient);
    EXPECT_TRUE(c.Credential);
  }
  env_.Set("VOK_PROTOCOL", "http");
  env_.Set("VOK_REGION", "zn-north-3");
  vok::config::Config cfg = MakeConfig({});
  // VOK_ENDPOINT_NBK is still set here, but it belongs to the other product, so this endpoint is
  // derived from the region in the environment.
  auto got = vok::openapi::ConfigForProduct(cfg, "vok-trn", nullptr);
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ((*got)->Protocol, "http");
  EXPECT_EQ((*got)->RegionId, "zn-north-3");
  EXPECT_EQ((*got)->Endpoint, Host("vok-trn", "zn-north-3"));
}

TEST_F(OpenApi, TracerOnlyWithDebugAndAWriter) {
  struct Case {
    // Tracing needs both the debug switch and a stream to write to; either one alone leaves the
    // client without a tracer.
    bool debug, writer, traced;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    vok::config::Config cfg = MakeConfig({{"region", "zn-east-1"}}, c.debug);
    std::ostringstream w;
    auto got = vok::openapi::ConfigForProduct(cfg, "vok-nbk", c.writer ? &w : nullptr);
    ASSERT_TRUE(got.ok());
    // The cast gives null for an empty pointer as well as for a client of another type, so one
    // comparison covers both ways of not being traced.
    EXPECT_EQ(std::dynamic_pointer_cast<vok::openapi::debugClient>((*got)->HttpClient) != nullptr, c.traced)
        << c.debug << c.writer;
  }
}

TEST_F(OpenApi, ConfigForProbe) {
  struct Case {
    const char* name;
    Profile profile;
    // The region to probe is the argument alone: the first row has one in its profile and still
    // fails, and the second derives its host from "zn-west-2" although the profile says
    // "zn-east-1".
    std::string region;
    std::string want_endpoint;
    std::string want_error;
  } cases[] = {
      {"no region", {{"region", "zn-east-1"}}, "", "", "region is required to check access"},
      {"derived from the given region", {{"region", "zn-east-1"}}, "zn-west-2", Host("zorvel", "zn-west-2"), ""},
      {"global endpoint, no warning", {{"endpoint", "g"}}, "zn-west-2", "g", ""},
      {"product endpoint first", {{"endpoint", "g"}, {"endpoint_zorvel", "own"}}, "zn-west-2", "own", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Debug is on in every case, so the missing tracer checked below is due to the probe and not
    // to the switch.
    vok::config::Config cfg = MakeConfig(c.profile, /*debug=*/true);
    // There is no stream parameter, so a global endpoint is used without the warning that
    // ConfigForProduct would give. The two empty strings leave the configured credential in place.
    auto got = vok::openapi::ConfigForProbe(cfg, "zorvel", c.region, "", "");
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(base::Msg(got.error()), c.want_error);
      EXPECT_TRUE(IsUsage(got.error()));
      continue;
    }
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    EXPECT_EQ((*got)->Endpoint, c.want_endpoint);
    EXPECT_EQ((*got)->RegionId, c.region);
    EXPECT_FALSE((*got)->HttpClient) << "never traced";
    EXPECT_EQ((*got)->ConnectTimeout, 30000);
  }
}

TEST_F(OpenApi, ProbeKeysReplaceTheCredentialOnlyWhenBothGiven) {
  vok::config::Config cfg = MakeConfig({{"access_key_id", "PROFILE_AK"}, {"access_key_secret", "PROFILE_SK"}});
  struct Case {
    // One half of a pair is ignored altogether. Joining a new id with the profile's secret would
    // sign requests with keys that do not belong together.
    std::string id, secret, want_id;
  } cases[] = {{"NEW_AK", "NEW_SK", "NEW_AK"}, {"NEW_AK", "", "PROFILE_AK"}, {"", "NEW_SK", "PROFILE_AK"}};
  for (const auto& c : cases) {
    auto got = vok::openapi::ConfigForProbe(cfg, "zorvel", "zn-east-1", c.id, c.secret);
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    ASSERT_TRUE((*got)->Credential);
    // The id alone tells which pair was taken; the secret is not compared.
    auto id = (*got)->Credential->GetAccessKeyId();
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(*id, c.want_id) << c.id << "/" << c.secret;
  }
}

TEST_F(OpenApi, NewInvoker) {
  // A given endpoint replaces the derived one but does not lift the need for a region, as the
  // first row shows. It also turns off both the warning and the trace, even with a stream and
  // debug on.
  struct Case {
    const char* name;
    Profile profile;
    std::string override_endpoint;
    std::string want_endpoint;
    std::string want_error;
    bool traced;
    bool warned;
  } cases[] = {
      {"override still derives",
       {},
       "h.local:1",
       "",
       "region is required to derive an endpoint; set --region or VOK_REGION",
       false,
       false},
      {"override with a region", {{"region", "zn-east-1"}}, "h.local:1", "h.local:1", "", false, false},
      {"override silences warning and trace",
       {{"region", "zn-east-1"}, {"endpoint", "g"}},
       "h.local:1",
       "h.local:1",
       "",
       false,
       false},
      {"no override: warning and trace", {{"region", "zn-east-1"}, {"endpoint", "g"}}, "", "g", "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Debug is on for all the rows, so whether a call is traced depends only on the endpoint
    // given.
    vok::config::Config cfg = MakeConfig(c.profile, /*debug=*/true);
    std::ostringstream w;
    auto got = vok::openapi::NewInvoker(cfg, "vok-trn", c.override_endpoint, &w);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(base::Msg(got.error()), c.want_error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    ASSERT_TRUE((*got)->client);
    EXPECT_EQ((*got)->client->Endpoint, c.want_endpoint);
    EXPECT_EQ((*got)->client->HttpClient != nullptr, c.traced);
    // Only whether something was written is checked here; the wording is compared in
    // ConfigForProductChoosesTheEndpoint.
    EXPECT_EQ(!w.str().empty(), c.warned) << w.str();
  }
}

TEST_F(OpenApi, EndpointThatIsNotHostAndPortIsAUsageError) {
  // The message quotes the endpoint masked and names the setting it came from.
  auto schemed = [](const std::string& shown) {
    return "invalid endpoint " + shown +
           ": expected host[:port], without a scheme (the scheme comes from the "
           "protocol setting)";
  };
  auto without = [](const std::string& shown, const std::string& what) {
    return "invalid endpoint " + shown + ": expected host[:port], without " + what;
  };
  // The quotes are part of the string, since the message shows the endpoint quoted.
  const std::string plain = "\"http://127.0.0.1:8080\"";
  // The entry point a case goes through. The product and invoker roads ask for "vok-nbk" and the
  // probe for "zorvel", so their own keys are endpoint_nbk and endpoint_zorvel.
  enum Road { kProduct, kProbe, kInvoker };
  struct Case {
    const char* name;
    Road road;
    Profile profile;
    std::pair<std::string, std::string> env;  // name, value; "" = none
    std::string override_endpoint;
    std::string want_error;  // "" = accepted
  } cases[] = {
      {"global key", kProduct, {{"endpoint", "http://127.0.0.1:8080"}}, {}, "", schemed(plain + " from endpoint")},
      {"global variable",
       kProduct,
       {},
       {"VOK_ENDPOINT", "http://127.0.0.1:8080"},
       "",
       schemed(plain + " from VOK_ENDPOINT")},
      {"service key",
       kProduct,
       {{"endpoint_nbk", "http://127.0.0.1:8080"}},
       {},
       "",
       schemed(plain + " from endpoint_nbk")},
      {"service variable",
       kProduct,
       {},
       {"VOK_ENDPOINT_NBK", "http://127.0.0.1:8080"},
       "",
       schemed(plain + " from VOK_ENDPOINT_NBK")},
      {"probe",
       kProbe,
       {{"endpoint_zorvel", "http://127.0.0.1:8080"}},
       {},
       "",
       schemed(plain + " from endpoint_zorvel")},
      {"flag, before the missing region",
       kInvoker,
       {},
       {},
       "http://127.0.0.1:8080",
       schemed(plain + " from --endpoint")},
      {"configured, no flag",
       kInvoker,
       {{"region", "zn-east-1"}, {"endpoint_nbk", "http://127.0.0.1:8080"}},
       {},
       "",
       schemed(plain + " from endpoint_nbk")},
      {"an https scheme too",
       kProduct,
       {{"endpoint", "https://h.local"}},
       {},
       "",
       schemed("\"https://h.local\" from endpoint")},
      {"the quoted form escapes",
       kProduct,
       {{"endpoint", "http://h\n"}},
       {},
       "",
       schemed("\"http://h\\n\" from endpoint")},
      {"a password is not quoted",
       kProduct,
       {{"endpoint_nbk", "https://u:pw-1@h?k=tok-1"}},
       {},
       "",
       schemed("\"https://u:***@h?k=***\" from endpoint_nbk")},
      {"user information",
       kProduct,
       {},
       {"VOK_ENDPOINT_NBK", "u:pw-1@127.0.0.1:8080"},
       "",
       "invalid endpoint \"u:***@127.0.0.1:8080\" from VOK_ENDPOINT_NBK: expected host[:port], without user "
       "information"},
      {"user information in the flag",
       kInvoker,
       {{"region", "zn-east-1"}},
       {},
       "tok-1@h.local:1",
       "invalid endpoint \"***@h.local:1\" from --endpoint: expected host[:port], without user information"},
      {"a path",
       kProduct,
       {{"endpoint_nbk", "h.local/x"}},
       {},
       "",
       without("\"h.local/x\" from endpoint_nbk", "\"/\"")},
      {"a query",
       kProduct,
       {},
       {"VOK_ENDPOINT", "h.local?x"},
       "",
       without("\"h.local?***\" from VOK_ENDPOINT", "\"?\"")},
      {"a fragment in the flag",
       kInvoker,
       {{"region", "zn-east-1"}},
       {},
       "h.local#x",
       without("\"h.local#x\" from --endpoint", "\"#\"")},
      {"a blank",
       kProbe,
       {{"endpoint_zorvel", "h local"}},
       {},
       "",
       without("\"h local\" from endpoint_zorvel", "blanks")},
      {"a control character",
       kProduct,
       {},
       {"VOK_ENDPOINT_NBK", "h.local\r"},
       "",
       without("\"h.local\\r\" from VOK_ENDPOINT_NBK", "control characters")},
      {"host and port", kProduct, {{"endpoint_nbk", "127.0.0.1:8080"}}, {}, "", ""},
      {"IPv6 with port", kProduct, {{"endpoint_nbk", "[::1]:8080"}}, {}, "", ""},
      {"a replaced endpoint is not looked at",
       kProduct,
       {{"endpoint", "http://127.0.0.1:8080"}, {"endpoint_nbk", "nbk.local"}},
       {},
       "",
       ""},
      {"the flag replaces a bad one",
       kInvoker,
       {{"region", "zn-east-1"}, {"endpoint_nbk", "http://x"}},
       {},
       "h.local:1",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because later rows rely on earlier variables being gone: "an https
    // scheme too" expects the profile's endpoint to be used, although a row before it set
    // VOK_ENDPOINT_NBK, which would win.
    testsupport::ScopedTestEnv env;
    if (!c.env.first.empty()) env.Set(c.env.first, c.env.second);
    vok::config::Config cfg = MakeConfig(c.profile);
    // Stays null when the road succeeds. The branches reduce their results to this one error, so
    // the checks after the switch are the same for all three roads.
    base::Error err;
    switch (c.road) {
      case kProduct: {
        auto got = vok::openapi::ConfigForProduct(cfg, "vok-nbk", nullptr);
        if (!got.ok()) err = got.error();
        break;
      }
      case kProbe: {
        auto got = vok::openapi::ConfigForProbe(cfg, "zorvel", "zn-east-1", "", "");
        if (!got.ok()) err = got.error();
        break;
      }
      case kInvoker: {
        // With an empty override_endpoint the invoker falls back to the configured endpoint and
        // then names that setting, not the flag.
        auto got = vok::openapi::NewInvoker(cfg, "vok-nbk", c.override_endpoint, nullptr);
        if (!got.ok()) err = got.error();
        break;
      }
    }
    if (c.want_error.empty()) {
      // The message is built only when the check fails, so Msg is not called on a null error here.
      EXPECT_FALSE(err) << base::Msg(err);
      continue;
    }
    // Fatal, because the lines below take the message of an error that must exist.
    ASSERT_TRUE(err);
    EXPECT_EQ(base::Msg(err), c.want_error);
    EXPECT_TRUE(IsUsage(err));
  }
}

// Every spelling that is no host and port the dial can take is refused
// at once, from every source, naming it; the forms that work keep working.
TEST_F(OpenApi, AnEndpointThatIsNoHostAndPortIsRefusedFromEverySource) {
  // Each value is paired with the end of its message. A port is plain decimal from 1 to 65535, so
  // a sign, a leading zero, 0 and 99999 all fail. The literal with \xbc is written in two parts
  // because the "c" that follows is a hex digit and would otherwise be read as part of the escape.
  const std::pair<std::string, std::string> refused[] = {
      {"127.0.0.1:8443\\evil", R"(the port "8443\\evil" is not a number from 1 to 65535)"},
      {"127.0.0.1%2F:8443", R"(the host holds "%")"},
      {"127.0.0.1:8443;x", R"(the port "8443;x" is not a number from 1 to 65535)"},
      {"127.0.0.1:+8443", R"(the port "+8443" is not a number from 1 to 65535)"},
      {"127.0.0.1:08443", R"(the port "08443" is not a number from 1 to 65535)"},
      {"127.0.0.1:0", R"(the port "0" is not a number from 1 to 65535)"},
      {"127.0.0.1:99999", R"(the port "99999" is not a number from 1 to 65535)"},
      {"127.0.0.1:", R"(the port after ":" is empty)"},
      {":8443", "the host is empty"},
      {"[127.0.0.1]:8443", "brackets hold only an IPv6 address"},
      {"[::1", R"(the "[" of an IPv6 host is not closed)"},
      {"[::1]x:8443", R"(only ":port" may follow the "]" of an IPv6 host)"},
      {"::1", "an IPv6 host goes in brackets"},
      {"b\xc3\xbc"
       "cher.example",
       R"(the host holds the byte \xc3, outside ASCII)"},
      {"h\xeb:8443", R"(the host holds the byte \xeb, outside ASCII)"},
  };
  // These mark the other side of the rules: the port may be left out, brackets work with and
  // without one, an underscore is allowed in a host, and 65535 is the highest port.
  const std::string accepted[] = {"h",        "h.local:8443",      "[::1]:8443", "[::1]",  "127.0.0.1:8443",
                                  "10.0.0.5", "nbk-1.a-b.example", "my_host:1",  "h:65535"};
  // "--endpoint" stands for the flag, a lower-case name for the profile's
  // key, an upper-case one for that variable.
  const std::string sources[] = {"--endpoint", "endpoint_nbk", "VOK_ENDPOINT_NBK", "endpoint", "VOK_ENDPOINT"};
  // Puts the value in exactly one source and returns the error, or null when it is accepted. The
  // other sources stay empty, so the name in the message can only come from the one under test.
  auto check = [](const std::string& source, const std::string& value) -> base::Error {
    testsupport::ScopedTestEnv env;
    // The region is there so that a missing one cannot be the reason for a failure: NewInvoker
    // asks for it even when an endpoint is given.
    Profile profile = {{"region", "zn-east-1"}};
    if (source == "endpoint_nbk" || source == "endpoint") profile[source] = value;
    if (source == "VOK_ENDPOINT_NBK" || source == "VOK_ENDPOINT") env.Set(source, value);
    vok::config::Config cfg = MakeConfig(profile);
    // Only NewInvoker takes an endpoint as an argument, so the flag is tested through it and the
    // four configured sources through ConfigForProduct.
    if (source == "--endpoint") {
      auto got = vok::openapi::NewInvoker(cfg, "vok-nbk", value, nullptr);
      return got.ok() ? nullptr : got.error();
    }
    auto got = vok::openapi::ConfigForProduct(cfg, "vok-nbk", nullptr);
    return got.ok() ? nullptr : got.error();
  };
  // Five sources with 15 refused and 9 accepted values each make 120 runs, so a rule kept for one
  // source but not for another shows up here.
  for (const auto& source : sources) {
    for (const auto& [value, fault] : refused) {
      // Quoted for the trace, because some of the values hold bytes outside ASCII.
      SCOPED_TRACE(source + " = " + text::Quote(value));
      base::Error err = check(source, value);
      ASSERT_TRUE(err);
      // None of these values has user information or a query, so there is nothing to mask and the
      // quoted value is the whole value.
      EXPECT_EQ(base::Msg(err),
                "invalid endpoint " + text::Quote(value) + " from " + source + ": expected host[:port]; " + fault);
      EXPECT_TRUE(IsUsage(err));
    }
    for (const auto& value : accepted) {
      SCOPED_TRACE(source + " = " + value);
      base::Error err = check(source, value);
      EXPECT_FALSE(err) << base::Msg(err);
    }
  }
}

TEST_F(OpenApi, ARegionPastedIntoAHostIsOneLabelNamedByItsSource) {
  // Reported as soon as the region holds a character that is not allowed; the rule on length and
  // ends is for values made of allowed characters only.
  const std::string chars = R"(only letters, digits and "-" are allowed)";
  const std::string rule =
      R"(a host-name label is 1 to 63 letters, digits and "-", beginning and ending with a letter or digit)";
  // The region stands between two dots of the derived host, so a "/" or "#" in it would end the
  // host early and cut off the domain behind it. "-x" uses allowed characters but begins with a
  // hyphen, and 64 letters are one more than a label may have.
  const std::pair<std::string, std::string> values[] = {
      {"evil.example/", chars},     {"evil.example#", chars}, {"a?b", chars}, {"a b", chars}, {"-x", rule},
      {std::string(64, 'r'), rule},
  };
  // "--region" stands for the flag, "profile" for the profile's key, any
  // other name for that variable.
  const std::string sources[] = {"--region",   "profile",    "VOK_REGION", "ZENTA_CLOUD_REGION_ID",
                                 "nbk_region", "NBK_REGION", "REGION"};
  // Builds a configuration in which the region comes from the one named source. The environment
  // object belongs to the caller, so it lasts as long as the configuration is in use and not just
  // for this call.
  auto with = [](const std::string& source, const std::string& value, Profile profile,
                 testsupport::ScopedTestEnv& env) {
    if (source == "profile") profile["region"] = value;
    if (source != "profile" && source != "--region") env.Set(source, value);
    // MakeConfig is of no use here, because it leaves the region override empty and that is the
    // slot "--region" fills.
    vok::config::File file;
    file.Profiles["default"] = profile;
    return vok::config::Config(vok::config::Paths{}, file,
                               vok::config::Overrides{"", source == "--region" ? value : "", false});
  };
  for (const auto& [value, why] : values) {
    for (const auto& source : sources) {
      SCOPED_TRACE(source + " = " + value);
      testsupport::ScopedTestEnv env;
      // The profile has no endpoint in it, so the host must be derived and the region has to be
      // looked at.
      vok::config::Config cfg = with(source, value, {}, env);
      auto got = vok::openapi::ConfigForProduct(cfg, "zorvel", nullptr);
      ASSERT_FALSE(got.ok());
      // The profile's region is reported with the profile's name; every other source is reported
      // by its own name.
      const std::string origin = source == "profile" ? "profile \"default\"" : source;
      EXPECT_EQ(base::Msg(got.error()), "invalid region " + text::Quote(value) + " from " + origin + ": " + why);
      EXPECT_TRUE(IsUsage(got.error()));
    }
    // Where no host is derived from it, the region is not looked at.
    {
      SCOPED_TRACE("not pasted: " + value);
      testsupport::ScopedTestEnv env;
      // An endpoint of the product's own and a global one each make deriving a host needless, so
      // the same bad region does no harm with either.
      for (const Profile& endpoints : {Profile{{"endpoint_zorvel", "own.local"}}, Profile{{"endpoint", "g.local"}}}) {
        vok::config::Config cfg = with("VOK_REGION", value, endpoints, env);
        // With a good region the global "g.local" would be warned about, since it differs from the
        // derived host. With this region there is no host to compare it with, so the stream must
        // stay empty.
        std::ostringstream w;
        auto got = vok::openapi::ConfigForProduct(cfg, "zorvel", &w);
        EXPECT_TRUE(got.ok()) << base::Msg(got.error());
        EXPECT_EQ(w.str(), "");  // no warning with a derived host in it either
      }
      vok::config::Config cfg = with("--region", value, {}, env);
      // The invoker wants a region to be present, as the NewInvoker test shows, but with an
      // endpoint given it does not check how that region is spelled.
      auto invoker = vok::openapi::NewInvoker(cfg, "zorvel", "h.local:1", nullptr);
      EXPECT_TRUE(invoker.ok()) << base::Msg(invoker.error());
    }
    // Given by the caller, it is named as it was given.
    vok::config::Config plain = MakeConfig({});
    // Both take the region as an argument and cannot know where it came from, so the message has
    // no "from" part.
    for (const auto& err : {vok::openapi::ConfigForProbe(plain, "zorvel", value, "", "").error(),
                            vok::openapi::DeriveEndpoint("zorvel", value).error()}) {
      ASSERT_TRUE(err) << value;
      EXPECT_EQ(base::Msg(err), "invalid region " + text::Quote(value) + ": " + why);
      EXPECT_TRUE(IsUsage(err));
    }
  }
  testsupport::ScopedTestEnv env;
  // A region with several hyphens and digits is still a single label, here 19 characters long, and
  // goes into the host unchanged.
  vok::config::Config cfg = with("REGION", "zn-east-2-finance-1", {}, env);
  auto got = vok::openapi::ConfigForProduct(cfg, "zorvel", nullptr);
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ((*got)->Endpoint, Host("zorvel", "zn-east-2-finance-1"));
}

// The credential is asked for its keys at once: a run without any is told
// so, one with keys goes on, and a client without a credential has nothing
// to ask.
TEST_F(OpenApi, CredentialErrorAsksTheCredentialNow) {
  struct Case {
    const char* name;
    Profile profile;
    bool fails;
  } cases[] = {
      {"keys in the profile", {{"region", "zn-east-1"}, {"access_key_id", "AK"}, {"access_key_secret", "S"}}, false},
      {"no keys anywhere", {{"region", "zn-east-1"}}, true},
  };
  for (const Case& c : cases) {
    vok::config::Config cfg = MakeConfig(c.profile);
    // Making the invoker succeeds with or without keys, so their absence shows only when the
    // credential is asked.
    auto invoker = vok::openapi::NewInvoker(cfg, "zorvel", "", nullptr);
    ASSERT_TRUE(invoker.ok()) << c.name << ": " << base::Msg(invoker.error());
    base::Error err = vok::openapi::CredentialError(*(*invoker)->client);
    EXPECT_EQ(err != nullptr, c.fails) << c.name << ": " << (err ? base::Msg(err) : "");
  }
  // A client made with no settings has no credential, which counts as no error.
  EXPECT_EQ(vok::openapi::CredentialError(morvane::client::Client()), nullptr);
}

// ---- calls against the fake cloud -------------------------------------------------

class InvokerCall : public OpenApi {
 protected:
  void SetUp() override {
    // The id and secret must match the ones in Make's profile, or the server's check of each
    // signature would fail.
    cloud_ = StartFake("cloud", {"--key", "AKID:cloud-SECRET-1"});
    ASSERT_TRUE(cloud_);
  }

  std::unique_ptr<vok::openapi::Invoker> Make(bool debug, std::ostream* w) {
    // The configuration is kept in the fixture and not in a local variable, so it is still there
    // when the invoker is used after this function returns. The fake is named by the product's own
    // key, so no warning about a global endpoint gets into the stream ahead of the trace.
    cfg_ = std::make_unique<vok::config::Config>(MakeConfig({{"region", "zn-east-1"},
                                                             {"endpoint_trn", cloud_->Authority()},
                                                             {"protocol", "http"},
                                                             {"access_key_id", "AKID"},
                                                             {"access_key_secret", "cloud-SECRET-1"}},
                                                            debug));
    auto got = vok::openapi::NewInvoker(*cfg_, "vok-trn", "", w);
    EXPECT_TRUE(got.ok()) << base::Msg(got.error());
    // A failure has been recorded by the line above; null lets the caller stop with an ASSERT of
    // its own.
    return got.ok() ? std::move(got).value() : nullptr;
  }

  FakePtr cloud_;
  std::unique_ptr<vok::config::Config> cfg_;
};

TEST_F(InvokerCall, ObjectBodyArrayMapQueryAndBody) {
  auto inv = Make(false, nullptr);
  ASSERT_TRUE(inv);
  struct Case {
    const char* name;
    std::string path;
    // Unset and empty are different inputs: unset passes a null pointer, empty passes a map with
    // nothing in it, and neither puts a "?" in the target.
    std::optional<std::map<std::string, std::string>> query;
    std::optional<std::string> body;  // JSON text
    std::string method;
    // The map sorts its keys, a blank becomes "+", and an empty value keeps its "=": {"b": "x y",
    // "a": ""} gives "?a=&b=x+y".
    std::string want_target;
    // Keys are sent in sorted order. The integer 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so it arrives intact only if its digits are carried as text.
    std::string want_body;  // the bytes received
  } cases[] = {
      {"empty query map, no body", "/echo/a", std::map<std::string, std::string>{}, std::nullopt, "GET", "/echo/a", ""},
      {"query and empty object body", "/echo/b", std::map<std::string, std::string>{{"b", "x y"}, {"a", ""}}, "{}",
       "POST", "/echo/b?a=&b=x+y", "{}"},
      {"body sorted, big integer kept", "/echo/c", std::nullopt, R"({"z":1,"n":9007199254740993,"t":"<"})", "PUT",
       "/echo/c", R"({"n":9007199254740993,"t":"<","z":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives outside the if because the call gets a pointer to it; left unset, the call gets null
    // and sends no body.
    std::optional<json::Value> body;
    if (c.body) {
      auto parsed = json::Parse(*c.body);
      ASSERT_TRUE(parsed.ok());
      body = *parsed;
    }
    auto got = inv->Call(c.query ? &*c.query : nullptr, body ? &*body : nullptr, "vok-trn", "DoIt", "2024-01-01",
                         c.method, c.path);
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    ASSERT_TRUE(got->is_object());
    EXPECT_FALSE(got->contains("statusCode")) << "an object body is the result";
    const json::Value* method = got->find("method");
    ASSERT_TRUE(method);
    EXPECT_EQ(method->text(), c.method);
    ASSERT_TRUE(got->find("path"));
    EXPECT_EQ(got->find("path")->text(), c.path);
    auto records = cloud_->Requests();
    ASSERT_FALSE(records.empty());
    // The last record belongs to the call just made, since the server's list grows from case to
    // case.
    EXPECT_EQ(records.back().target, c.want_target);
    ASSERT_TRUE(got->find("body"));
    EXPECT_EQ(got->find("body")->text(), c.want_body);
    EXPECT_EQ(got->find("accessKeyId")->text(), "AKID");
  }
  const json::Value recorded = cloud_->RequestsJson();
  ASSERT_TRUE(recorded.find("requests"));
  // Taken before the two calls below, so it holds one record for each of the three cases.
  ASSERT_EQ(recorded.find("requests")->size(), 3u);
  for (const auto& rec : recorded.find("requests")->items()) {
    const json::Value* verdict = rec.find("verdict");
    // The server's own judgement of the request, so a mistake in signing fails the test even when
    // the answer looked right.
    ASSERT_TRUE(verdict && verdict->find("ok"));
    EXPECT_TRUE(verdict->find("ok")->as_bool()) << json::Write(rec);
  }

  // An answer whose body is an array cannot serve as the result object, so it comes wrapped in
  // one, with statusCode, headers and body as members.
  auto array = inv->Call(nullptr, nullptr, "vok-trn", "List", "2024-01-01", "GET", "/array");
  ASSERT_TRUE(array.ok()) << base::Msg(array.error());
  ASSERT_TRUE(array->find("statusCode"));
  EXPECT_EQ(array->find("statusCode")->text(), "200");
  ASSERT_TRUE(array->find("headers"));
  EXPECT_EQ(json::Write(*array->find("body")), R"([{"InstanceId":"i-1"},{"InstanceId":"i-2"}])");

  auto failed = inv->Call(nullptr, nullptr, "vok-trn", "Get", "2024-01-01", "GET", "/error/notfound");
  ASSERT_FALSE(failed.ok());
  // The code the server answered with must reach the caller inside the error message.
  EXPECT_NE(base::Msg(failed.error()).find("InstanceNotFound"), std::string::npos) << base::Msg(failed.error());
}

TEST_F(InvokerCall, DebugTraceOfASignedCallHidesEverySecret) {
  std::ostringstream w;
  auto inv = Make(true, &w);
  ASSERT_TRUE(inv);
  // Every secret in this test, the signing key included, contains "SECRET", so the one search at
  // the end finds any of them wherever it might turn up.
  std::map<std::string, std::string> query = {{"Token", "q-SECRET-2"}, {"PageSize", "5"}};
  // The secrets sit at different depths, one in an object and one in an object inside a list, so
  // hiding must go through the whole tree.
  auto body = json::Parse(R"({"Name":"n","Auth":{"password":"p-SECRET-3","list":[{"ImageAuthToken":"i-SECRET-4"}]}})");
  ASSERT_TRUE(body.ok());
  auto got = inv->Call(&query, &*body, "vok-trn", "CreateThing", "2024-01-01", "POST", "/echo/t");
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_NE(got->find("body")->text().find("p-SECRET-3"), std::string::npos) << "the wire keeps the secrets";

  auto records = cloud_->Requests();
  ASSERT_EQ(records.size(), 1u);
  // Taken from what the server received, so that the length shown in the trace can be compared
  // with the real header.
  const std::string auth = records[0].Header("Authorization").value_or("");
  ASSERT_FALSE(auth.empty());
  const std::string trace = w.str();
  // The address is printed with sorted parameters, and only the value of Token is replaced;
  // PageSize stays readable.
  EXPECT_NE(trace.find("[debug] --> POST http://" + cloud_->Authority() + "/echo/t?PageSize=5&Token=(redacted)\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("[debug]     Authorization: (masked, " + std::to_string(auth.size()) + " chars)\n"),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("[debug]     x-zmx-action: CreateThing\n"), std::string::npos) << trace;
  // The body is printed with sorted keys, "Auth" before "Name" and "list" before "password". The
  // literal needs its own delimiter because "(redacted)" is followed by a quote, which would end a
  // plain raw string.
  EXPECT_NE(
      trace.find(
          R"j([debug]     body: {"Auth":{"list":[{"ImageAuthToken":"(redacted)"}],"password":"(redacted)"},"Name":"n"})j"),
      std::string::npos)
      << trace;
  // Of the answer's body only the opening "(" of a note in its place is expected, so its text,
  // which echoes the secrets sent, is not printed.
  EXPECT_NE(trace.find("[debug] <-- 200 OK (RequestId: req-echo)\n[debug]     body: ("), std::string::npos) << trace;
  // "Signature=" is searched for as well, because it would show that part of the Authorization
  // header was printed.
  for (const char* secret : {"SECRET", "Signature="}) {
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret << " leaked:\n" << trace;
  }
}

// The trace reads the head of the answer and the body that was sent, while
// the answer's tree is moved into the result and the body's text into the
// request: both must still be whole where they are read.
TEST_F(InvokerCall, DebugTraceOfALargeAnswerAndBodyLeavesBothWhole) {
  std::string items;
  for (int i = 0; i < 3000; ++i) {
    if (i > 0) items += ',';
    // An item takes at least 39 bytes, so 3000 of them come to more than 117,000, far over the
    // 4096 at which the trace stops counting. The ids start at 2^53 + 1, where doubles can no
    // longer hold every integer.
    items += R"({"Name":"item-)" + std::to_string(i) + R"(","Id":)" + std::to_string(9007199254740993LL + i) + "}";
  }
  // The members are deliberately out of order, "Z" before "A", so the comparison with the result
  // also shows that an answer keeps its order.
  const std::string answer = R"({"Z":"last","Items":[)" + items + R"(],"A":{"password":"p-SECRET-5"}})";
  json::Value script = json::Object(
      {{"route", "/big"},
       {"answers",
        json::Array({json::Object({{"status", 200},
                                   {"body", answer},
                                   {"headers", json::Array({json::Array({"Content-Type", "application/json"})})}})})}});
  // The answer has to be in place before the call, which asks for this very route.
  testsupport::ScriptJson(cloud_, json::Write(script));

  std::ostringstream w;
  auto inv = Make(true, &w);
  ASSERT_TRUE(inv);
  // "B" stands before "A" here and after it in what is sent, so the recorded body has to be
  // compared with the sorted text.
  const std::string sent = R"({"B":[)" + items + R"(],"A":1})";
  auto body = json::Parse(sent);
  ASSERT_TRUE(body.ok());
  json::WriteOptions sorted;
  sorted.sort_keys = true;
  // Must be written out before the call, because the tree is moved into it and cannot be relied on
  // afterwards.
  const std::string want_sent = json::Write(*body, sorted);
  // The body is handed over by move, unlike the pointer used in the other tests; this is the path
  // on which the trace could find the text already gone.
  auto got = inv->Call(nullptr, std::move(*body), "vok-trn", "PutBig", "2024-01-01", "POST", "/big");
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(json::Write(*got), answer);

  auto records = cloud_->Requests();
  ASSERT_EQ(records.size(), 1u);
  const std::string trace = w.str();
  // The trace shows ...992 where ...993 was sent: 2^53 + 1 rounds to 2^53 as a double. That
  // touches the printed copy only, since the comparisons of the result above and of the recorded
  // body below are exact.
  EXPECT_NE(trace.find("[debug]     body: {\"A\":1,\"B\":[{\"Id\":9007199254740992,\"Name\":\"item-0\"}"),
            std::string::npos)
      << trace.substr(0, 2000);
  // This answer has no request id, so the status line has no brackets after it. The size is given
  // as "4096+" because the count stops there and does not run through the whole answer.
  EXPECT_NE(trace.find("[debug] <-- 200 OK\n[debug]     body: (4096+ bytes; add --output json to see it)\n"),
            std::string::npos)
      << trace.substr(0, 2000);
  // Kept as a named value because rec refers into it.
  const json::Value recorded = cloud_->RequestsJson();
  const json::Value& rec = recorded.find("requests")->items().at(0);
  // Compares the whole body and not just its head, so text lost at any point between writing,
  // tracing and sending would be noticed.
  EXPECT_EQ(rec.find("body")->text(), want_sent);
  EXPECT_TRUE(rec.find("verdict")->find("ok")->as_bool()) << "the content hash is of the bytes sent";
}

}  // namespace
