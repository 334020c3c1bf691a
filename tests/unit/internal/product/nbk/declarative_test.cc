// The instance configuration file: key resolution and the report, a live
// instance turned into a configuration, and the comparison apply makes.
#include <gtest/gtest.h>

#include <sstream>

#include "internal/product/nbk/declarative.h"
#include "platform/json/json.h"
#include "platform/record/record.h"

namespace vok::product::nbk {
namespace {

json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

std::string Compact(const json::Value& v) { return json::Write(v); }

// ---- checking a file -------------------------------------------------------

TEST(RenderReportTest, ResolutionAndRequiredFields) {
  struct Case {
    const char* file;
    const char* report;  // the report as compact JSON, field order
    const char* problem;  // "" when valid
  };
  const Case cases[] = {
      {R"({"instanceName":"a","ImageId":"i","HvxSpec":"h"})",
       R"({"valid":true,"instance_name":"a","fields":["HvxSpec","ImageId","instanceName"],"unknown_fields":[],)"
       R"("missing_fields":[],"dropped_fields":[],"loose_spelling":["instanceName -> InstanceName"]})",
       ""},
      {R"({"instance_name":"a","ImageId":"i","HvxSpec":"h"})",
       R"({"valid":false,"instance_name":"","fields":["HvxSpec","ImageId","instance_name"],)"
       R"("unknown_fields":["instance_name"],"missing_fields":["InstanceName"],)"
       R"("dropped_fields":["instance_name -> InstanceName"],"loose_spelling":[]})",
       "the config is not usable: missing InstanceName; silently dropped, the separator is the problem: "
       "instance_name -> InstanceName"},
      {R"({"InstanceName":"a","ImageId":"i","HvxSpec":"h","Foo":1,"Foo_Bar":2,"user.vpc":{},"Image-Id":3})",
       nullptr,
       "the config is not usable: silently dropped, the separator is the problem: Image-Id -> ImageId, "
       "user.vpc -> UserVpc; unknown fields: Foo, Foo_Bar"},
      // Empty texts count for the either-or rows, not for the name; null
      // counts for nothing. InstanceId is known.
      {R"({"InstanceName":"","ImageId":"","ResourceId":0,"InstanceId":"x"})",
       R"({"valid":false,"instance_name":"","fields":["ImageId","InstanceId","InstanceName","ResourceId"],)"
       R"("unknown_fields":[],"missing_fields":["InstanceName"],"dropped_fields":[],"loose_spelling":[]})",
       "the config is not usable: missing InstanceName"},
      {R"({"InstanceName":5,"ImageId":null,"HvxSpec":null})", nullptr,
       "the config is not usable: missing InstanceName, ImageId or ImageUrl, HvxSpec or ResourceId"},
      // An exact key wins over a loose one wherever it stands; of two loose
      // ones the later wins; a shadowed loose key is still listed.
      {R"({"instancename":"loose","InstanceName":"exact","ImageId":"i","HvxSpec":"h"})", nullptr, ""},
      {R"({"INSTANCENAME":"first","instanceName":"second","ImageId":"i","HvxSpec":"h"})",
       R"({"valid":true,"instance_name":"second","fields":["HvxSpec","INSTANCENAME","ImageId","instanceName"],)"
       R"("unknown_fields":[],"missing_fields":[],"dropped_fields":[],)"
       R"("loose_spelling":["INSTANCENAME -> InstanceName","instanceName -> InstanceName"]})",
       ""},
  };
  for (const Case& c : cases) {
    RenderReport r = inspectInstanceConfig(J(c.file));
    if (c.report != nullptr) {
      EXPECT_EQ(Compact(reportValue(r)), c.report) << c.file;
    }
    EXPECT_EQ(r.valid, std::string(c.problem).empty()) << c.file;
    if (!r.valid) {
      EXPECT_EQ(renderProblem(r), c.problem) << c.file;
    }
  }
  EXPECT_EQ(inspectInstanceConfig(J(R"({"instancename":"loose","InstanceName":"exact","ImageId":"i","HvxSpec":"h"})"))
                .instance_name,
            "exact");
}

TEST(RenderReportTest, KnownKeysComeFromTheCreateRecord) {
  std::set<std::string> known = createRequestFields();
  EXPECT_EQ(known.size(), nc::CreateInstanceRequest::kDescriptor.size() + 1);
  EXPECT_EQ(known.count("InstanceId"), 1u);
  EXPECT_EQ(resolveField(known, "hvxspec"), std::make_pair(std::string("HvxSpec"), false));
  EXPECT_EQ(resolveField(known, "HvxSpec"), std::make_pair(std::string("HvxSpec"), true));
  EXPECT_EQ(resolveField(known, "Hvx_Spec"), std::nullopt);
  EXPECT_EQ(looksLikeSeparatorTypo(known, "hvx_spec"), "HvxSpec");
  EXPECT_EQ(looksLikeSeparatorTypo(known, "hvxspec"), std::nullopt) << "no separator, no typo";
}

TEST(ReadInstanceConfigTest, FileNamesAndRefusals) {
  struct Case {
    const char* file;
    const char* input;
    const char* want;  // compact JSON, or the error message
  };
  const Case cases[] = {
      {"-", "{}", "- is empty"},
      {"@-", "[1]", "could not parse @- as JSON or YAML: the top level is a list, not a mapping"},
      {"-", R"({"InstanceName":"a","InstanceName":"b"})",
       R"(could not parse - as JSON or YAML: the mapping key "InstanceName" is given twice)"},
      {"-", R"({"A":{"k":1,"\u006b":2}})",
       R"(could not parse - as JSON or YAML: the mapping key "k" is given twice)"},
      // Valid JSON that a YAML reader refuses, and numbers of both kinds.
      {"-", R"({"InstanceName":"\ud83d\ude00","Priority":5,"X":5.0,"s":"a,\"k\":1"})",
       R"({"InstanceName":"😀","Priority":5,"X":5.0,"s":"a,\"k\":1"})"},
      {"-", "InstanceName: a\nPriority: 7\n", R"({"InstanceName":"a","Priority":7})"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    auto got = readInstanceConfig(in, c.file, {});
    if (got.ok()) {
      EXPECT_EQ(Compact(*got), c.want) << c.input;
    } else {
      EXPECT_EQ(base::Msg(got.error()), c.want) << c.input;
    }
  }
}

// ---- a live instance as a configuration -------------------------------------

nc::GetInstanceResponseBody View(std::string_view text) {
  nc::GetInstanceResponseBody view;
  EXPECT_EQ(record::ReadAnswer(J(text), view), nullptr);
  return view;
}

TEST(InstanceToConfigTest, TagsAgainstLabels) {
  struct Case {
    const char* view;
    const char* config;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {R"({"Labels":[{"Key":"a","Value":"1"}],"Tags":[{"TagKey":"a","TagValue":"1"}]})",
       R"({"Labels":[{"Key":"a","Value":"1"}]})",
       {"Tag (the same pair as Labels; a create cannot carry both)"}},
      {R"({"Labels":[{"Key":"a","Value":"1"}],"Tags":[{"TagKey":"b","TagValue":"2"},{"TagKey":"a","TagValue":"1"}]})",
       R"({"Labels":[{"Key":"a","Value":"1"}]})",
       {"Tag [a=1 b=2] (a create cannot carry both Labels and Tag)"}},
      {R"({"Tags":[{"TagKey":"b","TagValue":""},{}]})", R"({"Tag":[{"Key":"b"}]})", {}},
  };
  for (const Case& c : cases) {
    SavedConfig saved = instanceToConfig(View(c.view));
    EXPECT_EQ(Compact(saved.config), c.config) << c.view;
    EXPECT_EQ(saved.notes, c.notes) << c.view;
  }
}

TEST(InstanceToConfigTest, SecretsPortsAndDiskStatusLeftOut) {
  SavedConfig saved = instanceToConfig(View(R"({
    "InstanceName":"n","WorkspaceSource":"","Priority":0,
    "CredentialConfig":{"Enable":true,"Configs":[{"Key":"k","Roles":[
      {"RoleArn":"a","UserInfo":{"Id":"1","AccessKeyId":"AK1","SecurityToken":"T1"}},
      {"UserInfo":{"AccessKeyId":"AK2","SecurityToken":"T2"}}]}]},
    "UserVpc":{"VpcId":"v","Ip":"10.0.0.1","ForwardInfos":[
      {"Name":"a","ExternalPort":"2222","ConnectInfo":{"Phase":"Ready"}},
      {"ExternalPort":"10022"}]},
    "CloudDisks":[{"Capacity":"1Gi","Status":{"Usage":1}},{"Status":{"Usage":2}}]})"));
  EXPECT_EQ(Compact(saved.config),
            R"({"CloudDisks":[{"Capacity":"1Gi"}],)"
            R"("CredentialConfig":{"Configs":[{"Key":"k","Roles":[{"RoleArn":"a","UserInfo":{"Id":"1"}},)"
            R"({"UserInfo":null}]}],"Enable":true},)"
            R"("InstanceName":"n","Priority":0,"UserVpc":{"ForwardInfos":[{"Name":"a"}],"VpcId":"v"}})");
  EXPECT_EQ(saved.notes,
            (std::vector<std::string>{
                "CredentialConfig role credentials [AccessKeyId AccessKeyId SecurityToken SecurityToken] (secrets "
                "are never written; the rest of CredentialConfig is kept)",
                "UserVpc.ForwardInfos.ExternalPort [10022 2222] (allocated to this instance; a copy would collide "
                "with it, and the service assigns a new one)"}));
}

TEST(SaveHeaderTest, RegionAndLineBreaks) {
  EXPECT_EQ(saveHeader("nbk-1", "", {}, "json"), "");
  EXPECT_EQ(saveHeader("nbk-1", "", {}, "yaml"),
            "# Saved from nbk-1 by `vok nbk instance save`.\n#\n"
            "# Only the fields a create request accepts are here; this is not a backup of the\n"
            "# instance. Credentials are never written.\n");
  std::string header = saveHeader("a\nb\r\xC2\x85" "c\xE2\x80\xA8" "d\xE2\x80\xA9", "r\n1", {"x", "y"}, "yaml");
  EXPECT_EQ(header.substr(0, header.find('\n')), "# Saved from a b  c d  (r 1) by `vok nbk instance save`.");
  EXPECT_NE(header.find("#\n# Left out for this instance:\n#   - x\n#   - y\n"), std::string::npos);
}

TEST(FormatConfigTest, NumbersKeepTheirLiterals) {
  json::Value config = J(R"({"Priority":1000000,"M":{"f":2.50,"b":"<&>","e":"4"}})");
  EXPECT_EQ(*formatConfig(config, "yaml"), "M:\n    b: <&>\n    e: \"4\"\n    f: 2.50\nPriority: 1000000\n");
  EXPECT_EQ(*formatConfig(config, "json"),
            "{\n  \"M\": {\n    \"b\": \"\\u003c\\u0026\\u003e\",\n    \"e\": \"4\",\n    \"f\": 2.50\n  },\n"
            "  \"Priority\": 1000000\n}\n");
}

// ---- the comparison ---------------------------------------------------------

TEST(DiffInstanceConfigTest, FourClasses) {
  json::Value live = J(R"({"Priority":5,"WorkspaceId":"ws-1","Datasets":[{"DatasetId":"d"}],)"
                       R"("Labels":[{"Key":"a","Value":"1"}],"Accessibility":"PRIVATE","UserVpc":{"A":1,"B":2}})");
  json::Value file = J(R"({"Priority":5.0,"WorkspaceId":"ws-2","DockerConfig":{"Enable":true},)"
                       R"("Labels":[],"InstanceName":"n","UserVpc":{"B":2e0,"A":1}})");
  ConfigDiff d = diffInstanceConfig(file, live);
  auto keys = [](const ChangeSet& s) {
    std::vector<std::string> out;
    for (const auto& e : s) out.push_back(e.first);
    return out;
  };
  EXPECT_EQ(keys(d.changes), (std::vector<std::string>{"InstanceName"}));
  EXPECT_EQ(keys(d.immutable), (std::vector<std::string>{"DockerConfig", "WorkspaceId"}));
  EXPECT_EQ(keys(d.removals), (std::vector<std::string>{"Datasets"}));
  EXPECT_EQ(keys(d.reported_only), (std::vector<std::string>{"Accessibility", "Labels"}));
  EXPECT_EQ(indentChanges(d.immutable),
            "  DockerConfig             (not set) -> {\"Enable\":true}\n"
            "  WorkspaceId              \"ws-1\" -> \"ws-2\"");
  EXPECT_EQ(indentChanges(d.removals), "  Datasets                 [{\"DatasetId\":\"d\"}]");
}

// The comparison of a file whose keys are spelt loosely goes by the fields
// they reach: a kept section is no removal, a fixed setting is no change.
TEST(DiffInstanceConfigTest, LooseKeysCountAsTheirFields) {
  EXPECT_EQ(Compact(resolveInstanceConfig(J(
                R"({"datasets":[1],"INSTANCENAME":"a","instanceName":"b","Foo":1,"imageid":"x","ImageId":"i"})"))),
            R"({"Datasets":[1],"InstanceName":"b","ImageId":"i"})");
  json::Value live = J(R"({"Datasets":[{"DatasetId":"d"}],"WorkspaceId":"ws-1","Labels":[{"Key":"a"}]})");
  json::Value file = J(R"({"datasets":[{"DatasetId":"d"}],"workspaceid":"ws-2","LABELS":[],"priority":3})");
  ConfigDiff d = diffInstanceConfig(resolveInstanceConfig(file), live);
  auto keys = [](const ChangeSet& s) {
    std::vector<std::string> out;
    for (const auto& e : s) out.push_back(e.first);
    return out;
  };
  EXPECT_EQ(keys(d.changes), (std::vector<std::string>{"Priority"}));
  EXPECT_EQ(keys(d.immutable), (std::vector<std::string>{"WorkspaceId"}));
  EXPECT_TRUE(d.removals.empty());
  EXPECT_EQ(keys(d.reported_only), (std::vector<std::string>{"Labels"}));
  // render still reports the spelling as written.
  EXPECT_EQ(inspectInstanceConfig(J(R"({"instancename":"a","imageid":"i","hvxspec":"h"})")).loose_spelling,
            (std::vector<std::string>{"hvxspec -> HvxSpec", "imageid -> ImageId", "instancename -> InstanceName"}));
}

TEST(DiffInstanceConfigTest, SummariesAndPadding) {
  EXPECT_EQ(summariseValue(std::nullopt), "(not set)");
  EXPECT_EQ(summariseValue(J(R"({"b":"<&>","a":1})")), R"({"a":1,"b":"\u003c\u0026\u003e"})");
  std::string long_text(70, 'x');
  EXPECT_EQ(summariseValue(json::Value(long_text)), "\"" + std::string(59, 'x') + "…");
  ChangeSet changes;
  changes["ÄÖÜ"] = Change{json::Value(1), json::Value(2)};
  changes[std::string(30, 'K')] = Change{json::Value(1), std::nullopt};
  EXPECT_EQ(indentChanges(changes), "  " + std::string(30, 'K') + " 1\n  ÄÖÜ" + std::string(21, ' ') + " 1 -> 2");
  EXPECT_TRUE(deepEqual(J(R"({"a":[1,{"x":null,"y":true}]})"), J(R"({"a":[1.0,{"y":true,"x":null}]})")));
  EXPECT_FALSE(deepEqual(J(R"([1,2])"), J(R"([2,1])")));
  EXPECT_FALSE(deepEqual(J(R"({"a":"1"})"), J(R"({"a":1})")));
}

}  // namespace
}  // namespace vok::product::nbk
