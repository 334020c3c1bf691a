/*
 * Feeds literal JSON through record reading and the serializers, and compares the resulting
 * objects as compact text, so key order and number spelling count as much as the values. The
 * detail object goes through up to three steps: serializeInstanceDetail() builds it with secrets
 * replaced by "(set)" or "(not set)", revealSecrets() writes the plain values into that same
 * object from the body, and summariseInstanceDetail() derives a shorter one for the table. The
 * order matters, since a summary taken before the reveal would hold the markers. The tests share
 * no state.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/product/nbk/detail.h"
#include "platform/json/json.h"

namespace vok::product::nbk {
namespace {

// A record read from the service's JSON, as an answer is.
template <class T>
T answer(const std::string& text) {
  base::Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  T rec;
  base::Error err = record::ReadAnswer(*v, rec);
  EXPECT_FALSE(err) << err->Message();
  return rec;
}

std::string compact(const json::Value& v) { return json::Write(v); }

std::vector<std::string> keysOf(const json::Value& v) {
  // Keys stay in the order in which the object holds them, which lets a caller check sorting as
  // well as membership.
  std::vector<std::string> keys;
  for (const json::Member& m : v.members()) keys.push_back(m.key);
  return keys;
}

TEST(NbkShapes, SummaryHasNineKeys) {
  // Priority is given but has no key in the summary, while each summary field missing from the
  // input appears as null instead of being left out.
  json::Value row = serializeInstanceSummary(
      answer<nc::ListInstancesResponseBodyInstances>(R"j({"InstanceId":"nbk-1","Priority":3})j"));
  EXPECT_EQ(compact(row),
            R"j({"gmt_create_time":null,"gmt_modified_time":null,"hvx_spec":null,"image_id":null,)j"
            R"j("instance_id":"nbk-1","instance_name":null,"payment_type":null,"status":null,"workspace_id":null})j");
  EXPECT_EQ(instanceColumnNames().size(), 9u);
  EXPECT_EQ(hvxSpecColumnNames().size(), 8u);
}

TEST(NbkShapes, DetailOfAnEmptyBody) {
  json::Value d = serializeInstanceDetail(nc::GetInstanceResponseBody{});
  std::vector<std::string> keys = keysOf(d);
  ASSERT_EQ(keys.size(), 53u);
  // The keys come out in byte order without the caller sorting them.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const json::Member& m : d.members()) {
    // These three lists are [] even when the body lacks them. Other lists, such as pod_ips, are
    // null when absent and [] only when the body gives an empty one.
    if (m.key == "datasets" || m.key == "tags" || m.key == "labels") {
      EXPECT_EQ(compact(m.value), "[]") << m.key;
    } else {
      EXPECT_TRUE(m.value.is_null()) << m.key;
    }
  }
}

TEST(NbkShapes, DetailConversions) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the expected text is reached only
  // if the integer never passes through one. The null entries in Datasets, Tags and Labels test
  // that such entries are skipped.
  nc::GetInstanceResponseBody body = answer<nc::GetInstanceResponseBody>(R"j({
    "InstanceId":"nbk-1","Priority":9007199254740993,"AccumulatedRunningTimeInMs":12345678901234,
    "ImageAuth":"","RequestedResource":{},
    "ServiceConfig":{"CodeServerAuth":"token","CodeServerPassword":"pw","JupyterServerPassword":""},
    "EnvironmentVariables":{"MY_VAR":"1"},
    "MigrationOptions":{"KeepMe":{"InnerKey":1}},
    "UserVpc":{"VpcId":"vpc-1","ForwardInfos":[{"ForwardPort":"22","SSHPublicKey":"k"}]},
    "CredentialConfig":{"Configs":[{"Roles":[{"UserInfo":{"AccessKeyId":"AK1","SecurityToken":"tok"}},
                                             {"UserInfo":{"AccessKeyId":"AK2","SecurityToken":""}}]}]},
    "Datasets":[null,{"DatasetId":"d-1","Uri":"oss://x","MountAccess":"RO"}],
    "Tags":[{"TagKey":"k","TagValue":"v"},null],
    "Labels":[null,{"Key":"a","Value":"b"}],
    "PodIps":[]
  })j");
  json::Value d = serializeInstanceDetail(body);
  EXPECT_EQ(compact(*d.find("priority")), "9007199254740993");
  EXPECT_EQ(compact(*d.find("accumulated_running_time_in_ms")), "12345678901234");
  EXPECT_EQ(compact(*d.find("image_auth")), R"j("(not set)")j");
  // A resource that is present but empty becomes an object with its five keys set to null; an
  // absent one is null as a whole.
  EXPECT_EQ(compact(*d.find("requested_resource")),
            R"j({"cpu":null,"gpu":null,"gpu_type":null,"memory":null,"shared_memory":null})j");
  // Only the passwords are masked: code_server_auth is shown as given, and the missing
  // JupyterServerAuth is null, not "(not set)".
  EXPECT_EQ(compact(*d.find("service_config")),
            R"j({"code_server_auth":"token","code_server_password":"(set)","jupyter_server_auth":null,)j"
            R"j("jupyter_server_password":"(not set)"})j");
  // The keys of these free-form maps are data, so MY_VAR, KeepMe and InnerKey keep their spelling
  // where field names turn into snake_case.
  EXPECT_EQ(compact(*d.find("environment_variables")), R"j({"MY_VAR":"1"})j");
  EXPECT_EQ(compact(*d.find("migration_options")), R"j({"KeepMe":{"InnerKey":1}})j");
  // A run of capitals counts as one word, so SSHPublicKey gives ssh_public_key. Members that the
  // body lacks are left out here, unlike in requested_resource.
  EXPECT_EQ(compact(*d.find("user_vpc")),
            R"j({"forward_infos":[{"forward_port":"22","ssh_public_key":"k"}],"vpc_id":"vpc-1"})j");
  const std::string cred = compact(*d.find("credential_config"));
  EXPECT_NE(cred.find(R"j("access_key_id":"AK1","security_token":"(set)")j"), std::string::npos) << cred;
  EXPECT_NE(cred.find(R"j("security_token":"(not set)")j"), std::string::npos) << cred;
  // The quotes are part of the search because the key security_token itself contains the letters
  // tok.
  EXPECT_EQ(cred.find("\"tok\""), std::string::npos) << cred;
  // MountAccess has no key in the row, and the null entry before the dataset leaves no trace.
  EXPECT_EQ(compact(*d.find("datasets")),
            R"j([{"dataset_id":"d-1","dataset_version":null,"mount_path":null,"uri":"oss://x"}])j");
  EXPECT_EQ(compact(*d.find("tags")), R"j([{"key":"k","value":"v"}])j");
  EXPECT_EQ(compact(*d.find("labels")), R"j([{"key":"a","value":"b"}])j");
  EXPECT_EQ(compact(*d.find("pod_ips")), "[]");

  // Secrets in the clear, and only where the body has them.
  revealSecrets(d, body);
  // After the reveal an empty secret is an empty string, so the marker is gone while a missing
  // value such as jupyter_server_auth is still null.
  EXPECT_EQ(compact(*d.find("image_auth")), R"j("")j");
  EXPECT_EQ(compact(*d.find("service_config")),
            R"j({"code_server_auth":"token","code_server_password":"pw","jupyter_server_auth":null,)j"
            R"j("jupyter_server_password":""})j");
  EXPECT_NE(compact(*d.find("credential_config")).find(R"j("security_token":"tok")j"), std::string::npos);
  // Revealing from a body without secrets must neither add keys nor turn null into an empty
  // string.
  json::Value none = serializeInstanceDetail(nc::GetInstanceResponseBody{});
  revealSecrets(none, nc::GetInstanceResponseBody{});
  EXPECT_TRUE(none.find("service_config")->is_null());
  EXPECT_TRUE(none.find("image_auth")->is_null());
  EXPECT_EQ(keysOf(none).size(), 53u);
}

TEST(NbkShapes, ImageAuthStates) {
  struct Case {
    const char* body;
    const char* want;
  };
  // Three states stay apart: absent is null, empty is "(not set)", and filled is "(set)" without
  // showing u:p.
  const Case cases[] = {
      {"{}", "null"}, {R"j({"ImageAuth":""})j", R"j("(not set)")j"}, {R"j({"ImageAuth":"u:p"})j", R"j("(set)")j"}};
  for (const Case& c : cases) {
    json::Value d = serializeInstanceDetail(answer<nc::GetInstanceResponseBody>(c.body));
    EXPECT_EQ(compact(*d.find("image_auth")), c.want) << c.body;
  }
}

TEST(NbkShapes, TableShapeKeepsWhatIsNotBlank) {
  struct Case {
    const char* name;
    const char* body;
    bool show_secrets;
    const char* want;
  };
  // In the first case image_auth and service_config exist in the detail but are not named in
  // extra, so the summary omits them. In the last case image_auth is named, yet its revealed value
  // is empty and is dropped.
  const Case cases[] = {
      {"blank values dropped, present resource with null members kept",
       R"j({"InstanceId":"i","Status":"Running","ReasonMessage":"","RequestedResource":{},"Priority":0,
           "ImageAuth":"x","ServiceConfig":{}})j",
       false,
       R"j({"instance_id":"i","requested_resource":{"cpu":null,"gpu":null,"gpu_type":null,"memory":null,)j"
       R"j("shared_memory":null},"status":"Running"})j"},
      {"absent resource dropped; secrets added when asked",
       R"j({"InstanceId":"i","ImageAuth":"x","ServiceConfig":{"CodeServerAuth":"a"}})j", true,
       R"j({"image_auth":"x","instance_id":"i","service_config":{"code_server_auth":"a",)j"
       R"j("code_server_password":null,"jupyter_server_auth":null,"jupyter_server_password":null}})j"},
      {"empty secrets dropped", R"j({"InstanceId":"i","ImageAuth":""})j", true, R"j({"instance_id":"i"})j"},
  };
  for (const Case& c : cases) {
    nc::GetInstanceResponseBody body = answer<nc::GetInstanceResponseBody>(c.body);
    json::Value d = serializeInstanceDetail(body);
    std::vector<std::string> extra;
    // The two names must be passed as extra as well: revealing changes the values, and extra is
    // what lets them into the summary.
    if (c.show_secrets) {
      revealSecrets(d, body);
      extra = {"service_config", "image_auth"};
    }
    // A copy from before the call shows that summarising leaves its argument unchanged.
    json::Value before = d;
    EXPECT_EQ(compact(summariseInstanceDetail(d, extra)), c.want) << c.name;
    EXPECT_EQ(d, before) << c.name;
  }
}

TEST(NbkShapes, HvxSpecNumbers) {
  // Price has no key in the row. The numbers keep their short spelling: 4 gains no fraction and
  // 0.1 no rounding digits.
  json::Value s = serializeHvxSpec(answer<nc::ListHvxSpecsResponseBodyHvxSpecs>(
      R"j({"InstanceType":"t","CPU":4,"Memory":15.5,"GPUMemorySize":0.1,"GPU":1,"Price":1.5})j"));
  EXPECT_EQ(compact(s), R"j({"accelerator_type":null,"cpu":4,"gpu":1,"gpu_memory_size":0.1,"gpu_type":null,)j"
                        R"j("instance_type":"t","is_available":null,"memory":15.5})j");
}

TEST(NbkShapes, SanityCheck) {
  // Null entries vanish from both lists, and requestId is not carried into the row.
  json::Value s = serializeSanityCheck(answer<nc::GetSanityCheckTaskResponseBody>(
      R"j({"TaskId":"t","Issues":["a",null,"b"],"CheckDetails":[null,{"Name":"n","Result":"ok"}],
          "requestId":"r"})j"));
  EXPECT_EQ(compact(s),
            R"j({"check_details":[{"description":null,"name":"n","reason":null,"result":"ok"}],)j"
            R"j("check_type":null,"end_time":null,"instance_id":null,"issues":["a","b"],"start_time":null,)j"
            R"j("status":null,"task_id":"t"})j");
  // Without a body value the issues list is still [], not null.
  EXPECT_EQ(compact(*serializeSanityCheck(nc::GetSanityCheckTaskResponseBody{}).find("issues")), "[]");
}

}  // namespace
}  // namespace vok::product::nbk
