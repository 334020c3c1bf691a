/*
 * Checks how a submit turns its role, data source and key=value options into request JSON, and
 * that the skeleton body reads the same as YAML and as JSON. Role cases pass through flagsFor,
 * which builds the options and their changed callback, and then through resolveRoles, whose specs
 * or usage error are compared as text. Objects are compared with sorted keys, so member order is
 * looked at separately, in the skeleton test, while the order of roles in the array does count.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/trn/submit.h"
#include "platform/base/error.h"
#include "platform/json/json.h"
#include "platform/yaml/read.h"

namespace vok::product::trn {
namespace {

// Used for objects whose members may have been added in any order; array elements keep their
// places.
std::string compact(const json::Value& v) {
  json::WriteOptions opts;
  opts.sort_keys = true;
  return json::Write(v, opts);
}

struct RoleCase {
  const char* name;
  std::vector<std::string> roles;
  std::vector<std::string> role_json;
  std::set<std::string> changed;  // options given besides --role
  std::string want;               // the JobSpecs as sorted JSON, or the usage message
};

// Builds the options the way a parsed command line would leave them: the values, the callback
// telling which were given, and the summary flag derived from that callback.
submitFlags flagsFor(const RoleCase& c) {
  submitFlags f;
  // The job-wide image, which appears as Image in the expected specs unless a role or its
  // --role-json names its own.
  f.image = "img";
  f.roles = c.roles;
  f.role_json = c.role_json;
  std::set<std::string> changed = c.changed;
  // Table entries need not list "role" themselves; having any --role text counts as having given
  // the option.
  if (!c.roles.empty()) changed.insert("role");
  // Captured by value because the local set is gone once flagsFor returns, while the callback
  // lives on in the returned options.
  f.changed = [changed](std::string_view n) { return changed.count(std::string(n)) > 0; };
  // Has to follow the assignment of f.changed, which anyWorkerFlagChanged is there to consult. The
  // first table case depends on it: worker-count is reported as given though no value was set, and
  // that alone conflicts with --role.
  f.worker_flags_changed = anyWorkerFlagChanged(f);
  return f;
}

TEST(ResolveRoles, Table) {
  // Role names are matched without regard to case, keys are not: " Worker " is accepted and
  // "Count" is refused. A missing count gives PodCount 1. An absent spot writes nothing, while
  // spot=false writes an explicit UseSpotInstance false. In the --role-json override case hvxspec
  // and PODCOUNT push out the generated HvxSpec and PodCount and keep the user's spelling, so the
  // spec never holds the same field twice under two spellings.
  const RoleCase cases[] = {
      {"a given default still counts as the shorthand",
       {"worker:count=2,spec=s"},
       {},
       {"worker-count"},
       "--role and the --worker-*/--cpu/--gpu/--memory shorthand are mutually exclusive; express every role with "
       "--role (e.g. --role worker:count=2,spec=hvx.tq4.4xlarge)."},
      {"names are lower-cased, blanks trimmed",
       {" Worker :count=2, spec = s ,,"},
       {},
       {},
       R"([{"HvxSpec":"s","Image":"img","PodCount":2,"Type":"Worker"}])"},
      {"keys keep their case",
       {"worker:Count=2"},
       {},
       {},
       "unknown --role key \"Count\" in \"worker:Count=2\"; valid keys are chief, count, cpu, gpu, gpu-type, "
       "image, memory, oversold-type, restart-policy, shared-memory, spec, spot, spot-discount-limit, "
       "spot-price-limit, spot-strategy"},
      {"no colon",
       {"worker"},
       {},
       {},
       "invalid --role \"worker\"; expected NAME:key=value,... such as worker:count=2,spec=hvx.tq4.4xlarge"},
      {"unknown name",
       {"boss:spec=s"},
       {},
       {},
       "unknown --role name \"boss\"; valid names are chief, evaluator, head, master, plexnet, ps, worker"},
      {"an item without =", {"worker:spec"}, {}, {}, "invalid --role \"worker:spec\"; \"spec\" is not key=value"},
      {"no hardware",
       {"worker:"},
       {},
       {},
       "--role worker: no hardware; set spec=<hvx instance type> for postpaid, or cpu=/memory= with "
       "--resource-id for prepaid"},
      {"both kinds of hardware",
       {"worker:spec=s,cpu=8"},
       {},
       {},
       "--role worker: spec= and cpu=/gpu=/memory= are mutually exclusive; use spec= for postpaid (an HVX "
       "instance type), or cpu=/memory= for prepaid (a resource quota, --resource-id)"},
      {"count zero reaches validate", {"ps:count=0,spec=x"}, {}, {}, "--role ps: count must be >= 1"},
      {"count minus one too", {"ps:count=-1,spec=x"}, {}, {}, "--role ps: count must be >= 1"},
      {"count not a number",
       {"ps:count=abc,spec=x"},
       {},
       {},
       "invalid count \"abc\" in --role \"ps:count=abc,spec=x\"; expected a positive integer"},
      {"a role twice", {"ps:spec=x", "PS:spec=y"}, {}, {}, "--role ps given more than once"},
      {"two chiefs",
       {"master:spec=x,chief=true", "worker:spec=x,chief=1"},
       {},
       {},
       "chief=true is set on more than one role (master, worker); a job has at most one chief"},
      {"one chief",
       {"master:spec=x,chief=True", "worker:spec=x,chief=false"},
       {},
       {},
       R"([{"HvxSpec":"x","Image":"img","IsChief":true,"PodCount":1,"Type":"Master"},)"
       R"({"HvxSpec":"x","Image":"img","PodCount":1,"Type":"Worker"}])"},
      {"bad bool",
       {"worker:spec=x,spot=yes"},
       {},
       {},
       "invalid spot=\"yes\" in --role \"worker:spec=x,spot=yes\"; expected true or false"},
      {"spot limits need spot",
       {"worker:spec=x,spot-price-limit=1.5"},
       {},
       {},
       "--role worker: spot-strategy/spot-price-limit/spot-discount-limit require spot=true"},
      {"spot on",
       {"worker:spec=x,spot=true,spot-price-limit=1.5,spot-discount-limit=0.3"},
       {},
       {},
       R"([{"HvxSpec":"x","Image":"img","PodCount":1,"SpotSpec":{"SpotDiscountLimit":0.3,"SpotPriceLimit":1.5},)"
       R"("Type":"Worker","UseSpotInstance":true}])"},
      {"spot off",
       {"worker:spec=x,spot=false"},
       {},
       {},
       R"([{"HvxSpec":"x","Image":"img","PodCount":1,"Type":"Worker","UseSpotInstance":false}])"},
      {"infinity is no positive number",
       {"worker:spec=x,spot=true,spot-price-limit=inf"},
       {},
       {},
       "invalid spot-price-limit=\"inf\" in --role \"worker:spec=x,spot=true,spot-price-limit=inf\"; expected a "
       "positive number such as 1.5"},
      {"nan neither",
       {"worker:spec=x,spot=true,spot-discount-limit=nan"},
       {},
       {},
       "invalid spot-discount-limit=\"nan\" in --role \"worker:spec=x,spot=true,spot-discount-limit=nan\"; "
       "expected a positive number such as 1.5"},
      {"a sign neither",
       {"worker:spec=x,spot=true,spot-discount-limit=+1"},
       {},
       {},
       "invalid spot-discount-limit=\"+1\" in --role \"worker:spec=x,spot=true,spot-discount-limit=+1\"; "
       "expected a positive number such as 1.5"},
      {"prepaid keys",
       {"ps:cpu=8,memory=64Gi,image=own,restart-policy=Never"},
       {},
       {},
       R"([{"Image":"own","PodCount":1,"ResourceConfig":{"CPU":"8","Memory":"64Gi"},"RestartPolicy":"Never",)"
       R"("Type":"PS"}])"},
      {"role-json on the shorthand worker, merged shallowly",
       {},
       {R"(worker:{"ResourceConfig":{"GPU":"1"},"SystemDisk":{"Size":200}})"},
       {},
       R"([{"Image":"img","PodCount":1,"ResourceConfig":{"GPU":"1"},"SystemDisk":{"Size":200},"Type":"Worker"}])"},
      {"role-json keys replace the generated ones in any letter case",
       {"worker:spec=s,count=2"},
       {R"(worker:{"hvxspec":"big","PODCOUNT":5,"Image":"own"})"},
       {},
       R"([{"Image":"own","PODCOUNT":5,"Type":"Worker","hvxspec":"big"}])"},
      {"role-json for an undeclared role",
       {"worker:spec=x"},
       {R"(ps:{"A":1})", R"(evaluator:{"A":1})"},
       {},
       "--role-json names role(s) evaluator, ps, which this job does not declare; add a matching --role (or use "
       "the --worker-* shorthand for worker)"},
      {"role-json twice",
       {"worker:spec=x"},
       {R"(worker:{"A":1})", R"(Worker:{"B":1})"},
       {},
       "--role-json worker given more than once"},
      {"role-json empty", {"worker:spec=x"}, {"worker:{}"}, {}, "--role-json for worker is an empty object"},
      {"role-json from a file",
       {"worker:spec=x"},
       {"worker: @spec.json"},
       {},
       "--role-json does not read files: @ is only accepted by --body-json, which takes the whole request body. "
       "Pass the JSON inline, or put these fields in a --body-json file instead"},
      {"role-json no object",
       {"worker:spec=x"},
       {"worker:[1]"},
       {},
       "invalid --role-json for worker: the value is not a JSON object (expected a JSON object of PascalCase "
       "JobSpec fields)"},
  };
  for (const auto& c : cases) {
    submitFlags f = flagsFor(c);
    // The shorthand worker's generated ResourceConfig, which a --role-json one replaces whole.
    if (c.roles.empty()) f.cpu = "8";
    // The second argument is an optional output for the role names; null means the caller does not
    // want them.
    base::Result<std::vector<json::Value>> got = resolveRoles(f, nullptr);
    if (got.ok()) {
      EXPECT_EQ(compact(json::Value::MakeArray(*got)), c.want) << c.name;
    } else {
      EXPECT_EQ(got.error()->Message(), c.want) << c.name;
      // The right words are not enough: the error must also be found as a UsageError, the type
      // that marks a mistake in the command line.
      EXPECT_NE(base::As<errs::UsageError>(got.error()), nullptr) << c.name;
    }
  }
}

TEST(ResolveRoles, EveryRoleGetsNodesAndCredentials) {
  submitFlags f;
  f.image = "img";
  // A count of 3 is still one spec, so two roles give two entries below.
  f.roles = {"master:spec=x", "worker:spec=y,count=3"};
  f.allow_nodes = "nodeA,nodeB";
  f.image_username = "u";
  f.image_password = "p";
  // Only --role is reported as given, so node names and credentials are picked up from their
  // values being non-empty, not from the callback.
  f.changed = [](std::string_view n) { return n == "role"; };
  std::vector<std::string> names;
  base::Result<std::vector<json::Value>> got = resolveRoles(f, &names);
  ASSERT_TRUE(got.ok()) << got.error()->Message();
  // Names come out lower-cased in the order of the --role options, parallel to the specs.
  EXPECT_EQ(names, (std::vector<std::string>{"master", "worker"}));
  for (const auto& spec : *got) {
    EXPECT_EQ(compact(*spec.find("AssignNodeSpec")), R"({"EnableAssignNode":true,"NodeNames":"nodeA,nodeB"})");
    EXPECT_EQ(compact(*spec.find("ImageConfig")), R"({"Password":"p","Username":"u"})");
  }
  // The allow list is emptied before the deny list is set, so the next result shows the deny form
  // by itself.
  f.allow_nodes.clear();
  f.deny_nodes = "nodeC";
  got = resolveRoles(f, nullptr);
  ASSERT_TRUE(got.ok());
  // A deny list yields just AntiAffinityNodeNames; EnableAssignNode belongs to the allow form.
  EXPECT_EQ(compact(*(*got)[0].find("AssignNodeSpec")), R"({"AntiAffinityNodeNames":"nodeC"})");
  // Leaves a user name without a password, and half a credential is an error instead of being
  // dropped.
  f.image_password.clear();
  EXPECT_EQ(resolveRoles(f, nullptr).error()->Message(),
            "--image-username and --image-password must be provided together.");
}

TEST(ParseDataSource, Table) {
  // Two syntaxes share one option. In the positional form an empty middle part is skipped, so
  // d-1::3 has a version and no mount path, but an empty id is refused. In the key=value form the
  // colons of a URI are plain text, blanks and empty items are ignored, and a repeated key takes
  // the last value, so id=d-2 followed by id=d-3 gives d-3. The options value stays a string: {}
  // becomes "{}", not an object.
  const std::pair<const char*, const char*> cases[] = {
      {"d-123:/mnt/data:3", R"({"DataSourceId":"d-123","DataSourceVersion":"3","MountPath":"/mnt/data"})"},
      {"d-123", R"({"DataSourceId":"d-123"})"},
      {"d-1::3", R"({"DataSourceId":"d-1","DataSourceVersion":"3"})"},
      {":/mnt/data", "invalid --data-source \":/mnt/data\"; expected id[:mount_path[:version]] or key=value pairs"},
      {"p:q:r:s",
       "invalid --data-source \"p:q:r:s\"; expected id[:mount_path[:version]]. For a URI use the key=value form: "
       "uri=bkt://bucket/path/,mount-path=/mnt/data"},
      {"uri=bkt://bucket/p/,mount-path=/mnt/data,enable-cache=true",
       R"({"EnableCache":true,"MountPath":"/mnt/data","Uri":"bkt://bucket/p/"})"},
      {"mount-path=/mnt/data",
       "--data-source \"mount-path=/mnt/data\" needs id= (a registered data source) or uri= (e.g. bkt://bucket/path/)"},
      {"id=d-1,enable-cache=",
       "invalid enable-cache \"\" in --data-source \"id=d-1,enable-cache=\"; expected true or false"},
      {"id=d-1,colour=red",
       "unknown --data-source key \"colour\" in \"id=d-1,colour=red\"; valid keys are access-point-id, "
       "enable-cache, id, mount-access, mount-path, options, role-chain, uri, version"},
      {"id=d-1,ro", "invalid --data-source \"id=d-1,ro\"; \"ro\" is not key=value"},
      {" id = d-2 , , options={} , id=d-3", R"({"DataSourceId":"d-3","Options":"{}"})"},
  };
  for (const auto& [in, want] : cases) {
    base::Result<json::Value> got = parseDataSource(in);
    // Success and failure go through one comparison, so a case that unexpectedly parses prints its
    // JSON next to the message that was wanted.
    EXPECT_EQ(got.ok() ? compact(*got) : got.error()->Message(), want) << in;
  }
}

TEST(ParseKV, SplitsAtTheFirstEquals) {
  // A=x=y is cut into A and x=y, and the later A=z then replaces it. Blanks are kept on both
  // sides, unlike in --data-source: " B = 1" gives the key " B " and the value " 1".
  auto got = parseKV({"A=x=y", " B = 1", "A=z"}, "--env");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->at("A"), "z");
  EXPECT_EQ(got->at(" B "), " 1");
  // The second argument is the option's name and serves for the message, which lets several
  // options share the parser.
  EXPECT_EQ(parseKV({"A"}, "--env").error()->Message(), "invalid --env format: A, expected KEY=VALUE");
}

TEST(Skeleton, YamlAndJsonDescribeTheSameBody) {
  const std::string yaml = skeletonText("yaml");
  // An assertion, because back() on an empty string is undefined.
  ASSERT_FALSE(yaml.empty());
  EXPECT_EQ(yaml.back(), '\n');
  // Together with the line before, this asks for exactly one newline at the end.
  EXPECT_NE(yaml.substr(yaml.size() - 2), "\n\n");
  base::Result<json::Value> read = yaml::Read(yaml);
  ASSERT_TRUE(read.ok()) << read.error()->Message();
  // Both sides are sorted first, so this proves equal content and says nothing about order.
  EXPECT_EQ(compact(*read), compact(skeletonJSON()));
  // The JSON form keeps the listed order, not byte order.
  base::Result<json::Value> parsed = json::Parse(skeletonText("table"));
  // Must hold before the members are read, since the result has no value on failure.
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->members()[0].key, "DisplayName");
  EXPECT_EQ(parsed->members()[1].key, "JobType");
  // The skeleton is one nested body with no tabular form, so asking for a table yields the JSON
  // text.
  EXPECT_EQ(skeletonText("json"), skeletonText("table"));
}

}  // namespace
}  // namespace vok::product::trn
