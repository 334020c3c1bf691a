// The instance configuration file: key resolution and the report, a live
// instance turned into a configuration, and the comparison apply makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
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
    const char* report;   // the report as compact JSON, field order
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
      {R"({"InstanceName":"a","ImageId":"i","HvxSpec":"h","Foo":1,"Foo_Bar":2,"user.vpc":{},"Image-Id":3})", nullptr,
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

// Keys of the records inside a file (records in lists, records in records)
// are checked as the top-level ones are, by the same resolution, and the
// resolved file decodes into the very request the file itself does.
TEST(RenderReportTest, NestedKeysAtEveryDepth) {
  struct Case {
    const char* extra;     // members added to a usable file
    const char* resolved;  // the resolved extra members, compact
    std::vector<std::string> unknown, dropped, loose;
    const char* problem;  // "" when valid, nullptr when not checked
  };
  const Case cases[] = {
      {R"("Datasets":[{"DatasetId":"ds-1","MountPth":"/m"}])",
       R"("Datasets":[{"DatasetId":"ds-1"}])",
       {"Datasets[0].MountPth"},
       {},
       {},
       "the config is not usable: unknown fields: Datasets[0].MountPth"},
      {R"("Datasets":[{"DatasetId":"ds-1"},{"Mount_Path":"/m"}])",
       R"("Datasets":[{"DatasetId":"ds-1"},{}])",
       {"Datasets[1].Mount_Path"},
       {"Datasets[1].Mount_Path -> Datasets[1].MountPath"},
       {},
       "the config is not usable: silently dropped, the separator is the problem: "
       "Datasets[1].Mount_Path -> Datasets[1].MountPath"},
      // Loose keys reach their fields below a loose key too.
      {R"("datasets":[{"datasetid":"ds-1","MOUNTPATH":"/m"}])",
       R"("Datasets":[{"DatasetId":"ds-1","MountPath":"/m"}])",
       {},
       {},
       {"datasets -> Datasets", "datasets[0].MOUNTPATH -> Datasets[0].MountPath",
        "datasets[0].datasetid -> Datasets[0].DatasetId"},
       ""},
      // An exact key wins wherever it stands; of two loose ones the later.
      {R"("Datasets":[{"datasetid":"ds-9","DatasetId":"ds-1","mountpath":"/x","MountPATH":"/m"}])",
       R"("Datasets":[{"DatasetId":"ds-1","MountPath":"/m"}])",
       {},
       {},
       {"Datasets[0].MountPATH -> Datasets[0].MountPath", "Datasets[0].datasetid -> Datasets[0].DatasetId",
        "Datasets[0].mountpath -> Datasets[0].MountPath"},
       ""},
      // The value of a shadowed key is not read, so not checked either.
      {R"("UserVpc":{"VpcId":"v"},"uservpc":{"Foo":1})",
       R"("UserVpc":{"VpcId":"v"})",
       {},
       {},
       {"uservpc -> UserVpc"},
       ""},
      // A record in a list in a record, and deeper.
      {R"("UserVpc":{"ForwardInfos":[{"Name":"a"},{"Nmae":"b","forwardport":"22"}],"bandwidthlimit":{"Egress":"1"}})",
       R"("UserVpc":{"ForwardInfos":[{"Name":"a"},{"ForwardPort":"22"}],"BandwidthLimit":{}})",
       {"UserVpc.ForwardInfos[1].Nmae", "UserVpc.bandwidthlimit.Egress"},
       {},
       {"UserVpc.ForwardInfos[1].forwardport -> UserVpc.ForwardInfos[1].ForwardPort",
        "UserVpc.bandwidthlimit -> UserVpc.BandwidthLimit"},
       "the config is not usable: unknown fields: UserVpc.ForwardInfos[1].Nmae, UserVpc.bandwidthlimit.Egress"},
      {R"("CredentialConfig":{"Configs":[{"Roles":[{"UserInfo":{"Id":"1","access_key_id":"x"}}]}]})",
       R"("CredentialConfig":{"Configs":[{"Roles":[{"UserInfo":{"Id":"1"}}]}]})",
       {"CredentialConfig.Configs[0].Roles[0].UserInfo.access_key_id"},
       {"CredentialConfig.Configs[0].Roles[0].UserInfo.access_key_id -> "
        "CredentialConfig.Configs[0].Roles[0].UserInfo.AccessKeyId"},
       {},
       nullptr},
      // Maps hold keys of their own; they are no records.
      {R"("EnvironmentVariables":{"any_key":"v"},"MigrationOptions":{"x":{"Foo":1}})",
       R"("EnvironmentVariables":{"any_key":"v"},"MigrationOptions":{"x":{"Foo":1}})",
       {},
       {},
       {},
       ""},
      // A null member of a record is no value: the key left out. List
      // elements and map values keep their nulls, as the decoder does.
      {R"("Datasets":[null,{"DatasetId":null,"MountPath":"/m"}],"UserVpc":{"VpcId":null},"Driver":null,)"
       R"("EnvironmentVariables":{"A":null})",
       R"("Datasets":[null,{"MountPath":"/m"}],"UserVpc":{},"EnvironmentVariables":{"A":null})",
       {},
       {},
       {},
       ""},
      {R"("Datasets":null,"datasets":[{"DatasetId":"ds-1"}],"environmentvariables":null)",
       "",
       {},
       {},
       {"datasets -> Datasets", "environmentvariables -> EnvironmentVariables"},
       ""},
      // Values of the wrong kind are left for the decoder to refuse.
      {R"("Datasets":{"DatasetId":"x"},"UserVpc":["x"])",
       R"("Datasets":{"DatasetId":"x"},"UserVpc":["x"])",
       {},
       {},
       {},
       ""},
  };
  const std::string base = R"("InstanceName":"n","ImageId":"i","HvxSpec":"h")";
  for (const Case& c : cases) {
    const json::Value file = J("{" + base + "," + c.extra + "}");
    RenderReport r = inspectInstanceConfig(file);
    EXPECT_EQ(r.unknown_fields, c.unknown) << c.extra;
    EXPECT_EQ(r.dropped_fields, c.dropped) << c.extra;
    EXPECT_EQ(r.loose_spelling, c.loose) << c.extra;
    EXPECT_EQ(r.valid, c.unknown.empty()) << c.extra;
    if (c.problem != nullptr && !r.valid) {
      EXPECT_EQ(renderProblem(r), c.problem) << c.extra;
    }
    const json::Value resolved = resolveInstanceConfig(file);
    EXPECT_EQ(Compact(resolved), "{" + base + (*c.resolved != '\0' ? "," : "") + c.resolved + "}") << c.extra;
    // The resolution is the decoder's own: both decode alike, and the keys
    // the check finds unknown are those the decoder drops.
    nc::CreateInstanceRequest from_file, from_resolved;
    std::vector<std::string> dropped_by_decoder;
    base::Error file_err = record::ReadUser(file, from_file, &dropped_by_decoder);
    base::Error resolved_err = record::ReadUser(resolved, from_resolved);
    EXPECT_EQ(file_err ? base::Msg(file_err) : Compact(record::ToJson(from_file)),
              resolved_err ? base::Msg(resolved_err) : Compact(record::ToJson(from_resolved)))
        << c.extra;
    // The decoder names a key below a loose one by the field's spelling,
    // the report as the file has it.
    if (!file_err && c.loose.empty()) {
      std::vector<std::string> unknown_paths;
      for (const std::string& key : r.unknown_fields) unknown_paths.push_back("$." + key);
      std::sort(dropped_by_decoder.begin(), dropped_by_decoder.end());
      EXPECT_EQ(dropped_by_decoder, unknown_paths) << c.extra;
    } else if (!file_err) {
      EXPECT_EQ(dropped_by_decoder.size(), r.unknown_fields.size()) << c.extra;
    }
  }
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
      {"-", R"({"A":{"k":1,"\u006b":2}})", R"(could not parse - as JSON or YAML: the mapping key "k" is given twice)"},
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
  std::string header = saveHeader(
      "a\nb\r\xC2\x85"
      "c\xE2\x80\xA8"
      "d\xE2\x80\xA9",
      "r\n1", {"x", "y"}, "yaml");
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
  EXPECT_EQ(Compact(resolveInstanceConfig(
                J(R"({"datasets":[1],"INSTANCENAME":"a","instanceName":"b","Foo":1,"imageid":"x","ImageId":"i"})"))),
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

// ---- what an update sends ------------------------------------------------------

// What apply sends for a file and what it reports are one thing: for each
// field of the file, a changed value gives a request carrying exactly that
// field and "changed" naming exactly it; a null value is the key left out,
// whatever its spelling and with or without --prune.
class ApplyUpdateBodyTest : public ::testing::Test {
 protected:
  // The instance, and the file save writes of it.
  nc::GetInstanceResponseBody view = View(R"({
    "InstanceName":"alpha","WorkspaceId":"ws-1","HvxSpec":"hvx.c6.large","ImageId":"img-1","Accessibility":"PRIVATE",
    "Priority":5,"Driver":"535","Labels":[{"Key":"team","Value":"ml"}],"EnvironmentVariables":{"LANG":"C.UTF-8"},
    "Datasets":[{"DatasetId":"ds-1","MountPath":"/mnt/data/"}],"MigrationOptions":{"Mode":"live"},
    "UserVpc":{"VpcId":"vpc-1","ForwardInfos":[{"Name":"mcp","ForwardPort":"9806","AccessType":["intranet"]}]},
    "CredentialConfig":{"Enable":true,"Configs":[{"Key":"k","Roles":[{"UserInfo":{"AccessKeyId":"AK"}}]}]}})");
  json::Value live = instanceToConfig(view).config;

  // The classes of the comparison and the keys of the request, as text.
  std::string sends(const json::Value& file, bool prune) {
    ConfigDiff d = compareWithInstance(resolveInstanceConfig(file), view);
    nc::UpdateInstanceRequest request;
    base::Error err = record::ReadUser(updateBody(d, prune), request);
    record::WriteOptions wire;
    wire.keep_empty_top = true;
    std::string request_keys;
    const json::Value sent = record::ToJson(request, wire);
    for (const json::Member& m : sent.members()) request_keys += " " + m.key;
    auto keys = [](const ChangeSet& s) {
      std::string out;
      for (const auto& e : s) out += " " + e.first;
      return out;
    };
    return "changed:" + keys(d.changes) + " fixed:" + keys(d.immutable) + " removals:" + keys(d.removals) +
           " reported:" + keys(d.reported_only) + " request:" + (err ? " " + base::Msg(err) : request_keys);
  }

  // A value of the field's shape, set at every depth, that the instance
  // does not have.
  static json::Value sample(const record::Field& f) {
    auto scalar = [](record::Scalar s) -> json::Value {
      switch (s) {
        case record::Scalar::kText:
          return json::Value("sample");
        case record::Scalar::kBool:
          return json::Value(true);
        case record::Scalar::kFloat32:
        case record::Scalar::kFloat64:
          return json::Value(1.5);
        default:
          return json::Value(static_cast<long long>(7));
      }
    };
    auto record_of = [](const record::Descriptor& d) {
      json::Value out = json::Value::MakeObject();
      for (const record::Field& inner : d) out.set(inner.key, sample(inner));
      return out;
    };
    auto list_of = [](json::Value item) {
      json::Value out = json::Value::MakeArray();
      out.items().push_back(std::move(item));
      return out;
    };
    switch (f.kind) {
      case record::Kind::kScalar:
        return scalar(f.scalar);
      case record::Kind::kList:
        return list_of(scalar(f.scalar));
      case record::Kind::kRecord:
        return record_of(*f.record);
      case record::Kind::kRecordList:
        return list_of(record_of(*f.record));
      case record::Kind::kTextMap:
        return J(R"({"K":"v"})");
      default:
        return J(R"({"K":{"v":1}})");
    }
  }

  static std::string lowered(const std::string& key) {
    std::string out = key;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }

  json::Value liveWith(const std::string& key, std::optional<json::Value> value, const std::string& drop) {
    json::Value file = json::Value::MakeObject();
    for (const json::Member& m : live.members()) {
      if (m.key != drop) file.set(m.key, m.value);
    }
    if (value) file.set(key, *value);
    return file;
  }
};

// Every field of the file, under its own spelling and a loose one, with and
// without --prune: a new value is a change that the request carries alone,
// and a null is the key left out.
TEST_F(ApplyUpdateBodyTest, ChangedNamesWhatTheRequestCarries) {
  const std::set<std::string> fixed = {"WorkspaceId", "ResourceId", "Tag", "DockerConfig", "AccessRestrictionRules"};
  ASSERT_EQ(sends(live, true), "changed: fixed: removals: reported: request:");
  for (const record::Field& f : nc::CreateInstanceRequest::kDescriptor) {
    const std::string key = f.key;
    std::string changed;
    if (fixed.count(key) > 0) {
      changed = "changed: fixed: " + key + " removals: reported: request:";
    } else if (key == "Labels") {
      changed = "changed: fixed: removals: reported: Labels request:";
    } else {
      changed = "changed: " + key + " fixed: removals: reported: request: " + key;
    }
    for (const std::string& spelling : {key, lowered(key)}) {
      for (bool prune : {false, true}) {
        EXPECT_EQ(sends(liveWith(spelling, sample(f), key), prune), changed) << spelling << " prune=" << prune;
        EXPECT_EQ(sends(liveWith(spelling, json::Value(), key), prune), sends(liveWith(key, std::nullopt, key), prune))
            << spelling << ": null, prune=" << prune;
      }
    }
  }
  // Spelt out for the sections a removal needs.
  EXPECT_EQ(sends(liveWith("Datasets", json::Value(), ""), false),
            "changed: fixed: removals: Datasets reported: request:");
  EXPECT_EQ(sends(liveWith("environmentvariables", json::Value(), "EnvironmentVariables"), true),
            "changed: fixed: removals: EnvironmentVariables reported: request: DisassociateEnvironmentVariables");
  EXPECT_EQ(sends(liveWith("Priority", json::Value(), ""), true),
            "changed: fixed: removals: reported: Priority request:");
  // Below the top: a null member is no change against an instance without it.
  json::Value vpc = *live.find("UserVpc");
  vpc.set("DefaultRoute", json::Value());
  EXPECT_EQ(sends(liveWith("UserVpc", vpc, "UserVpc"), false), "changed: fixed: removals: reported: request:");
}

// Loose keys inside the records reach their fields: the same values under
// other spellings are no change.
TEST_F(ApplyUpdateBodyTest, LooseNestedKeysAreNoChange) {
  json::Value file = J(R"({"datasets":[{"datasetid":"ds-1","MOUNTPATH":"/mnt/data/"}],
    "UserVpc":{"vpcid":"vpc-1","forwardinfos":[{"name":"mcp","ForwardPort":"9806","accesstype":["intranet"]}]},
    "credentialconfig":{"enable":true,"configs":[{"KEY":"k","Roles":[{}]}]}})");
  const json::Value given = resolveInstanceConfig(file);
  for (const json::Member& m : live.members()) {
    if (given.find(m.key) == nullptr) file.set(m.key, m.value);
  }
  EXPECT_TRUE(inspectInstanceConfig(file).valid);
  EXPECT_EQ(sends(file, true), "changed: fixed: removals: reported: request:");
  file.set("datasets", J(R"([{"datasetid":"ds-2","mountpath":"/mnt/d2/"}])"));
  EXPECT_EQ(sends(file, false), "changed: Datasets fixed: removals: reported: request: Datasets");
  EXPECT_EQ(Compact(*updateBody(compareWithInstance(resolveInstanceConfig(file), view), false).find("Datasets")),
            R"([{"DatasetId":"ds-2","MountPath":"/mnt/d2/"}])");
}

}  // namespace
}  // namespace vok::product::nbk
