/*
 * Builds the job body template that submit prints for --generate-skeleton, once as a JSON value
 * tree and once as a fixed YAML text with a comment on each field. skeletonText picks the form
 * from the output format: the YAML is returned as it stands, while the JSON is built by
 * skeletonJSON and then written out. The two forms are kept by hand and nothing here compares
 * them, so a field added, renamed or given another default in one has to be changed in the other
 * too. Nothing is read from the options or the configuration, so the template is the same on every
 * run.
 */
#include "internal/product/trn/submit.h"
#include "platform/json/json.h"

namespace vok::product::trn {

namespace {

// The texts of the template, blank or not, pass through here as a const char*, so that all of them
// become values by the same json::Value constructor and the literals in the tree below stay short.
json::Value textValue(const char* s) { return json::Value(s); }

// The same body as skeletonJSON, with what each field means.
constexpr char kSkeletonYAML[] = R"(# A CreateJob body in the API's field names, for --body-json.
#   make it:    vok trn job submit --generate-skeleton -o yaml > job.yaml
#   submit it:  vok trn job submit --body-json @job.yaml
# Each comment names the 'job submit' option that sets the same field.
# Blank fields are still sent as blank values: delete the ones you do not need.
# A file in the option names instead belongs to --from-file.
DisplayName: ""  # --name: the job's display name
JobType: PyTorchJob  # --job-type: PyTorchJob|TFJob|MPIJob|XGBoostJob|QuendleJob|RayJob|FlinkBatchJob|PelvaneJob
Description: ""  # --description: free text
UserCommand: ""  # --command: the command every role runs
WorkspaceId: ""  # --workspace-id: defaults to the configured workspace
ResourceId: ""  # --resource-id: the prepaid quota or group
Priority: 1  # --priority: 1 (lowest) to 9 (highest)
Accessibility: PRIVATE  # --accessibility: PRIVATE|PUBLIC
SuccessPolicy: ""  # --success-policy: e.g. ChiefWorker|AllWorkers
SchedulingStrategy: ""  # --scheduling-strategy: e.g. IntelligentScheduling
JobMaxRunningTimeMinutes: 0  # --max-running-time-minutes: 0 means no limit
# Role types: Worker, PS, Master, Chief, Evaluator, Plexnet, Head.
JobSpecs:  # --role / --worker-*: one entry per role
    -   Type: Worker  # the role type
        PodCount: 1  # count=: replicas of this role
        Image: ""  # image= or --image: the container image
        HvxSpec: ""  # spec=: postpaid HVX instance type
    -   Type: PS  # the role type
        PodCount: 1  # count=: replicas of this role
        Image: ""  # image= or --image: the container image
        ResourceConfig:  # prepaid, instead of HvxSpec: a request against --resource-id
            CPU: ""  # cpu=: CPU cores
            GPU: ""  # gpu=: GPU count
            GPUType: ""  # gpu-type=: GPU card type
            Memory: ""  # memory=: memory with unit, e.g. 64Gi
            SharedMemory: ""  # shared-memory=: shared memory with unit
# Data sources: a dataset by id, or a URI (BKT, NAS).
DataSources:  # --data-source
    -   DataSourceId: ""  # id=: a registered data source
        MountPath: ""  # mount-path=: where it is mounted
    -   Uri: ""  # uri=: e.g. bkt://bucket/path/
        MountPath: ""  # mount-path=: where it is mounted
CodeSource:  # --code-source and its companions
    CodeSourceId: ""  # --code-source
    Branch: ""  # --code-branch
    Commit: ""  # --code-commit
    MountPath: ""  # --code-mount-path
Envs: {}  # --env: KEY: VALUE pairs
ThirdpartyLibs: []  # --thirdparty-lib: packages installed before the command
ThirdpartyLibDir: ""  # --thirdparty-lib-dir: directory holding requirements.txt
Settings:  # --settings
    EnableSanityCheck: false  # the sanity check before training, on or off
    SanityCheckArgs: ""  # the sanity-check options
    EnableErrorMonitoringInQuorvex: false  # the fault-tolerance switch
    ErrorMonitoringArgs: ""  # the fault-tolerance options
    Tags: {}  # free key: value labels
ElasticSpec:  # --elastic-spec
    EnableElasticTraining: false  # elastic training on or off
UserVpc:  # --user-vpc
    VpcId: ""  # the VPC
    SwitchId: ""  # the switch
    SecurityGroupId: ""  # the security group
    DefaultRoute: eth0  # the default route's interface
CredentialConfig:  # --credential-config
    EnableCredentialInject: false  # inject role credentials into the pods
)";

}  // namespace

// Builds a fresh tree on each call, with the fields and defaults of kSkeletonYAML but without its
// explanations. The two JobSpecs entries differ on purpose: Worker shows the postpaid form with
// HvxSpec, PS the prepaid form with ResourceConfig, and a role takes one or the other. The two
// DataSources entries likewise show a source given by id and one given by Uri. Numbers and
// booleans are typed values here, so Priority comes out as 1 and not as a quoted text.
json::Value skeletonJSON() {
  // Stands for both Envs and Settings.Tags, the two maps whose keys the user makes up, so the
  // template has no field names to offer inside them.
  json::Value empty_object = json::Value::MakeObject();
  return json::Object({
      {"DisplayName", textValue("")},
      {"JobType", textValue("PyTorchJob")},
      {"Description", textValue("")},
      {"UserCommand", textValue("")},
      {"WorkspaceId", textValue("")},
      {"ResourceId", textValue("")},
      {"Priority", json::Value(1)},
      {"Accessibility", textValue("PRIVATE")},
      {"SuccessPolicy", textValue("")},
      {"SchedulingStrategy", textValue("")},
      {"JobMaxRunningTimeMinutes", json::Value(0)},
      {"JobSpecs", json::Array({json::Object({{"Type", textValue("Worker")},
                                              {"PodCount", json::Value(1)},
                                              {"Image", textValue("")},
                                              {"HvxSpec", textValue("")}}),
                                json::Object({{"Type", textValue("PS")},
                                              {"PodCount", json::Value(1)},
                                              {"Image", textValue("")},
                                              {"ResourceConfig", json::Object({{"CPU", textValue("")},
                                                                               {"GPU", textValue("")},
                                                                               {"GPUType", textValue("")},
                                                                               {"Memory", textValue("")},
                                                                               {"SharedMemory", textValue("")}})}})})},
      {"DataSources", json::Array({json::Object({{"DataSourceId", textValue("")}, {"MountPath", textValue("")}}),
                                   json::Object({{"Uri", textValue("")}, {"MountPath", textValue("")}})})},
      {"CodeSource", json::Object({{"CodeSourceId", textValue("")},
                                   {"Branch", textValue("")},
                                   {"Commit", textValue("")},
                                   {"MountPath", textValue("")}})},
      {"Envs", empty_object},
      {"ThirdpartyLibs", json::Value::MakeArray()},
      {"ThirdpartyLibDir", textValue("")},
      {"Settings", json::Object({{"EnableSanityCheck", json::Value(false)},
                                 {"SanityCheckArgs", textValue("")},
                                 {"EnableErrorMonitoringInQuorvex", json::Value(false)},
                                 {"ErrorMonitoringArgs", textValue("")},
                                 {"Tags", empty_object}})},
      {"ElasticSpec", json::Object({{"EnableElasticTraining", json::Value(false)}})},
      {"UserVpc", json::Object({{"VpcId", textValue("")},
                                {"SwitchId", textValue("")},
                                {"SecurityGroupId", textValue("")},
                                {"DefaultRoute", textValue("eth0")}})},
      {"CredentialConfig", json::Object({{"EnableCredentialInject", json::Value(false)}})},
  });
}

// Exactly "yaml" selects the commented text; any other format name, the empty one included, gets
// JSON. The format is therefore not validated here, and a caller that wants to refuse unknown
// formats has to do it before the call.
std::string skeletonText(const std::string& format) {
  if (format == "yaml") return kSkeletonYAML;
  json::WriteOptions opts;
  opts.indent = 2;
  // The written JSON is given a final newline here, whereas the YAML literal already ends with
  // one, so both forms finish the last line when redirected to a file.
  return json::Write(skeletonJSON(), opts) + "\n";
}

}  // namespace vok::product::trn
