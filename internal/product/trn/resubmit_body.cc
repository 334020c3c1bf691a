// A job detail turned back into the request that would create it again.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/product/trn/submit.h"
#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

namespace tc = ::vok_trn_20201203::client;

// A scalar holding its zero (empty text, 0, false) is cleared; absent or
// cleared, it counts as empty.
template <class T>
bool pruneOptional(void* member) {
  auto& v = *static_cast<std::optional<T>*>(member);
  if (v && *v != T{}) return false;
  v.reset();
  return true;
}

// Calls `fn` with a std::type_identity of the plain type of a scalar kind;
// a field of no scalar kind has nothing to prune.
template <class Fn>
bool withScalarType(record::Scalar kind, Fn&& fn) {
  if (kind == record::Scalar::kNone) return false;
  return record::WithScalarType(kind, std::forward<Fn>(fn));
}

// A present container without entries is cleared; one with entries stays
// as it is, values and all.
template <class C>
bool pruneContainer(void* member) {
  auto& v = *static_cast<std::optional<C>*>(member);
  if (v && !v->empty()) return false;
  v.reset();
  return true;
}

bool pruneStruct(void* rec, const record::Descriptor& d);

bool pruneField(void* rec, const record::Field& f) {
  void* member = record::MemberPtr(rec, f);
  switch (f.kind) {
    case record::Kind::kScalar:
      return withScalarType(f.scalar, [member]<class T>(std::type_identity<T>) { return pruneOptional<T>(member); });
    case record::Kind::kList:
      // The elements of a scalar list are left as they are.
      return withScalarType(f.scalar, [member]<class T>(std::type_identity<T>) {
        return pruneContainer<std::vector<std::optional<T>>>(member);
      });
    case record::Kind::kRecord: {
      // The nested record is shared with the job detail, which is not read
      // again once the request is built.
      void* nested = const_cast<void*>(record::NestedRecord(rec, f));
      if (nested == nullptr) return true;
      if (!pruneStruct(nested, *f.record)) return false;
      f.ops->reset(member);
      return true;
    }
    case record::Kind::kRecordList: {
      size_t n = record::ListSize(rec, f);
      if (n == 0) {
        f.ops->list_reset(member);
        return true;
      }
      for (size_t i = 0; i < n; ++i) {
        void* element = const_cast<void*>(record::RecordListAt(rec, f, i));
        if (element != nullptr) (void)pruneStruct(element, *f.record);  // elements stay, empty or not
      }
      return false;
    }
    case record::Kind::kTextMap:
      return pruneContainer<std::map<std::string, std::optional<std::string>>>(member);
    case record::Kind::kAnyMap:
      return pruneContainer<std::map<std::string, json::Value>>(member);
    case record::Kind::kAnyMapMap:
      return pruneContainer<std::map<std::string, std::optional<std::map<std::string, json::Value>>>>(member);
    case record::Kind::kAny:
      return static_cast<json::Value*>(member)->is_null();
    case record::Kind::kStream:
      return !record::IsSet(rec, f);
  }
  return false;
}

// Whether every field of the record was found empty.
bool pruneStruct(void* rec, const record::Descriptor& d) {
  bool empty = true;
  for (const record::Field& f : d) {
    if (!pruneField(rec, f)) empty = false;
  }
  return empty;
}

// A detail's nested record as a new request record, by `copy`.
template <class Out, class In, class Copy>
record::Rec<Out> copyRecord(const record::Rec<In>& in, const Copy& copy) {
  if (!in) return nullptr;
  auto out = std::make_shared<Out>();
  copy(*in, *out);
  return out;
}

// Each entry of a detail's list likewise; absent entries hold nothing to
// send again and are skipped.
template <class Out, class In, class Copy>
record::RecList<Out> copyEntries(const record::RecList<In>& entries, const Copy& copy) {
  if (!entries) return std::nullopt;
  record::RecList<Out> out(std::in_place);
  for (const auto& entry : *entries) {
    if (entry) out->push_back(copyRecord<Out>(entry, copy));
  }
  return out;
}

}  // namespace

void pruneZeroValues(tc::CreateJobRequest& req) {
  (void)pruneStruct(&req, tc::CreateJobRequest::kDescriptor);  // the request itself always stays
}

// Field by field: copying by wire key would lose UserVpc's ranges, spelt
// ExtendedCidrs in the detail and ExtendedCIDRs in the request.
std::shared_ptr<tc::CreateJobRequest> jobToCreateRequest(const tc::GetJobResponseBody& job) {
  auto req = std::make_shared<tc::CreateJobRequest>();
  req->Accessibility = job.Accessibility;
  req->CredentialConfig = job.CredentialConfig;
  req->Description = job.Description;
  req->DisplayName = job.DisplayName;
  req->ElasticSpec = job.ElasticSpec;
  req->Envs = job.Envs;
  req->JobSpecs = job.JobSpecs;
  req->JobType = job.JobType;
  req->Priority = job.Priority;
  req->ResourceId = job.ResourceId;
  req->SchedulingStrategy = job.SchedulingStrategy;
  req->Settings = job.Settings;
  req->ThirdpartyLibDir = job.ThirdpartyLibDir;
  req->ThirdpartyLibs = job.ThirdpartyLibs;
  req->UserCommand = job.UserCommand;
  req->WorkspaceId = job.WorkspaceId;
  req->CodeSource = copyRecord<tc::CreateJobRequestCodeSource>(job.CodeSource, [](const auto& in, auto& out) {
    out.Branch = in.Branch;
    out.CodeSourceId = in.CodeSourceId;
    out.Commit = in.Commit;
    out.MountPath = in.MountPath;
  });
  req->DataSources = copyEntries<tc::CreateJobRequestDataSources>(job.DataSources, [](const auto& in, auto& out) {
    out.DataSourceId = in.DataSourceId;
    out.MountPath = in.MountPath;
    out.Uri = in.Uri;
  });
  req->CustomEnvs = copyEntries<tc::CreateJobRequestCustomEnvs>(job.CustomEnvs, [](const auto& in, auto& out) {
    out.Key = in.Key;
    out.Value = in.Value;
    out.Visible = in.Visible;
  });
  req->UserVpc = copyRecord<tc::CreateJobRequestUserVpc>(job.UserVpc, [](const auto& in, auto& out) {
    out.DefaultRoute = in.DefaultRoute;
    out.ExtendedCIDRs = in.ExtendedCidrs;
    out.SecurityGroupId = in.SecurityGroupId;
    out.SwitchId = in.SwitchId;
    out.VpcId = in.VpcId;
  });
  pruneZeroValues(*req);
  return req;
}

}  // namespace vok::product::trn
