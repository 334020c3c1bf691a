// Calls each operation of the NBK client once, in a fixed order, against an
// endpoint given on the command line (plain HTTP), so that an end-to-end
// test can compare what the typed client put on the wire with what
// `vok api` sends for the same operations (tests/e2e/test_nbk_api.py keeps
// the same list). One line per call: "<Operation> ok" or
// "<Operation> error: <message>"; the exit code is 0 when the client could be
// made, whatever the calls answered.
//
//   nbk_call_tool HOST:PORT ACCESS_KEY_ID ACCESS_KEY_SECRET
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/json.h"
#include "sdk/services/vok-nbk-20220101/client/client.h"
#include "sdk/vessalink/credentials/config.h"
#include "sdk/vessalink/credentials/credential.h"

namespace {

using namespace vok_nbk_20220101::client;

template <class T>
std::shared_ptr<T> Make() {
  return std::make_shared<T>();
}

// Text that does not parse gives a default-built value and no error, so pass only literals that
// are whole JSON. A JSON string needs its own quotes, which is why the label below is written as a
// raw literal holding "ml" with the quotes inside.
json::Value J(const std::string& text) {
  auto v = json::Parse(text);
  return v.ok() ? *v : json::Value();
}

// The id that the fake gives the instance created below.
constexpr const char* kCreated = "nbk-1007";

// Pairs the name printed for a call with a function that builds the request, makes the call and
// keeps only the error of the result. The order matters: CreateInstance must come before the calls
// that use kCreated, and DeleteInstance stays last because it removes that instance. GetInstance
// takes an id with a slash and a blank, so that the encoding of a path segment is compared too.
std::vector<std::pair<const char*, std::function<base::Error(Client&)>>> Calls() {
  return {
      {"ListInstances",
       [](Client& c) {
         auto r = Make<ListInstancesRequest>();
         auto tag = Make<ListInstancesRequestTag>();
         tag->SetKey("env").SetValue("dev");
         r->SetPageNumber(1).SetPageSize(5).SetResourceId("ALL").SetInstanceName("a");
         // Labels is a map whose values are JSON values, while Tag is a list of records. Setting
         // both in one request covers two kinds of structured query parameter.
         r->SetLabels({{"team", J(R"("ml")")}}).SetTag(std::vector<std::shared_ptr<ListInstancesRequestTag>>{tag});
         return c.ListInstances(r).error();
       }},
      {"GetInstance", [](Client& c) { return c.GetInstance("nbk/odd id", Make<GetInstanceRequest>()).error(); }},
      {"CreateInstance",
       [](Client& c) {
         auto r = Make<CreateInstanceRequest>();
         auto label = Make<CreateInstanceRequestLabels>();
         label->SetKey("team").SetValue("ml");
         auto forward = Make<ForwardInfo>();
         // The port is text here, not a number, and AccessType is a list even for a single entry.
         forward->SetForwardPort("22").SetEnable(true).SetAccessType({"internet"});
         auto vpc = Make<CreateInstanceRequestUserVpc>();
         vpc->SetVpcId("vpc-1").SetForwardInfos(std::vector<std::shared_ptr<ForwardInfo>>{forward});
         r->SetInstanceName("e2e").SetWorkspaceId("ws-1001").SetHvxSpec("hvx.c6.large").SetImageId("img-1");
         r->SetLabels(std::vector<std::shared_ptr<CreateInstanceRequestLabels>>{label});
         r->SetEnvironmentVariables({{"A", "1"}}).SetUserVpc(vpc);
         return c.CreateInstance(r).error();
       }},
      {"UpdateInstance",
       [](Client& c) {
         auto r = Make<UpdateInstanceRequest>();
         r->SetInstanceName("e2e-2").SetDisassociateDatasets(true);
         return c.UpdateInstance(kCreated, r).error();
       }},
      {"StopInstance",
       [](Client& c) {
         auto r = Make<StopInstanceRequest>();
         // An explicit false, so that the comparison covers a boolean that is set to its zero
         // value and not merely left out.
         r->SetSaveImage(false);
         return c.StopInstance(kCreated, r).error();
       }},
      {"StartInstance", [](Client& c) { return c.StartInstance(kCreated).error(); }},
      {"CreateIdleInstanceCuller",
       [](Client& c) { return c.CreateIdleInstanceCuller(kCreated, Make<CreateIdleInstanceCullerRequest>()).error(); }},
      {"GetInstanceEvents",
       [](Client& c) {
         auto r = Make<GetInstanceEventsRequest>();
         r->SetMaxEventsNum(10).SetStartTime("2024-05-01T08:00:00.000Z");
         return c.GetInstanceEvents(kCreated, r).error();
       }},
      {"GetMetrics",
       [](Client& c) {
         auto r = Make<GetMetricsRequest>();
         // Times, length and period all go in as text. The start, read as epoch milliseconds, is
         // 2024-05-01T08:00:00Z, the same instant as in GetInstanceEvents above, and the end is
         // 3600000 later, which is one hour.
         r->SetDimensions(R"([{"jobId":"nbk-1001"}])")
             .SetStartTime("1714550400000")
             .SetEndTime("1714554000000")
             .SetLength("1440")
             .SetMetricName("CPU_USAGE")
             .SetNamespace("acs_nbk")
             .SetPeriod("60");
         return c.GetMetrics("nbk-1001", r).error();
       }},
      {"CreateSanityCheckTask",
       [](Client& c) {
         auto r = Make<CreateSanityCheckTaskRequest>();
         r->SetInstanceId(kCreated);
         return c.CreateSanityCheckTask("SSH", r).error();
       }},
      {"GetSanityCheckTask",
       [](Client& c) {
         auto r = Make<GetSanityCheckTaskRequest>();
         r->SetVerbose(false);
         return c.GetSanityCheckTask("SSH", "task-1", r).error();
       }},
      {"GetToken",
       [](Client& c) {
         auto r = Make<GetTokenRequest>();
         r->SetInstanceId(kCreated).SetExpireTime(3600);
         return c.GetToken(r).error();
       }},
      {"ListHvxSpecs",
       [](Client& c) {
         auto r = Make<ListHvxSpecsRequest>();
         r->SetAcceleratorType("GPU").SetPageNumber(1).SetPageSize(10);
         return c.ListHvxSpecs(r).error();
       }},
      {"DeleteInstance", [](Client& c) { return c.DeleteInstance(kCreated).error(); }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // Four counts the program name and its three arguments. Wrong usage exits with 2, while a
  // credential or client that cannot be made exits with 1, so a caller can tell the two apart.
  if (argc != 4) {
    std::cerr << "usage: nbk_call_tool HOST:PORT ACCESS_KEY_ID ACCESS_KEY_SECRET\n";
    return 2;
  }
  vessalink::credentials::Config keys;
  keys.SetType("access_key").SetAccessKeyId(argv[2]).SetAccessKeySecret(argv[3]);
  auto cred = vessalink::credentials::NewCredential(keys);
  if (!cred.ok()) {
    std::cerr << "credential: " << base::Msg(cred.error()) << "\n";
    return 1;
  }
  auto config = std::make_shared<morvane::models::Config>();
  config->Credential = *cred;
  config->SetEndpoint(argv[1]).SetProtocol("http").SetRegionId("zn-east-1");
  auto made = NewClient(config);
  // NewClient hands back a client and an error side by side, so the error has to be tested before
  // the client is used.
  if (made.error) {
    std::cerr << "client: " << base::Msg(made.error) << "\n";
    return 1;
  }
  // A failed call only changes the text of its line. The loop goes on, so the calls after it are
  // still sent and the list of requests stays complete.
  for (const auto& [name, call] : Calls()) {
    base::Error err = call(*made.client);
    std::string said = err ? " error: " + base::Msg(err) : std::string(" ok");
    // An error message may span several lines. Turning each newline into a blank keeps the output
    // at one line per call, which a reader that pairs lines with operations depends on.
    for (char& ch : said) {
      if (ch == '\n') ch = ' ';
    }
    std::cout << name << said << "\n";
  }
  return 0;
}
