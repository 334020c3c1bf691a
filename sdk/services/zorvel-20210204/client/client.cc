#include "sdk/services/zorvel-20210204/client/client.h"

#include "sdk/kiln/service/service.h"

namespace zorvel_20210204::client {

namespace {

using services::common::none;

#define ZORVEL_OPERATIONS(OP)                                                                   \
  OP(GetDataset, "GET", "/api/v1/datasets/{DatasetId}", none, GetDatasetRequest, none)          \
  OP(GetWorkspace, "GET", "/api/v1/workspaces/{WorkspaceId}", query, GetWorkspaceRequest, none) \
  OP(ListDatasets, "GET", "/api/v1/datasets", query, ListDatasetsRequest, none)                 \
  OP(ListImages, "GET", "/api/v1/images", query, ListImagesRequest, none)                       \
  OP(ListWorkspaces, "GET", "/api/v1/workspaces", query, ListWorkspacesRequest, none)

ZORVEL_OPERATIONS(VOK_SERVICE_OPERATION)

// The three host kinds under the API domain.
enum class HostKind { kCentral, kRegional, kVpc };
#define ZORVEL_CENTRAL(id) {id, HostKind::kCentral},
#define ZORVEL_REGIONAL(id) {id, HostKind::kRegional},
#define ZORVEL_VPC(id) {id, HostKind::kVpc},

struct Row {
  const char* region;
  HostKind kind;
};

std::string HostOf(const Row& r) {
  const std::string domain = kiln::service::kApiDomain;
  switch (r.kind) {
    case HostKind::kCentral: return std::string(kProductId) + "." + domain;
    case HostKind::kRegional: return std::string(kProductId) + "." + r.region + "." + domain;
    case HostKind::kVpc: return std::string(kProductId) + "-vpc." + r.region + "." + domain;
  }
  return "";
}

// Constant data; the map is built from it on demand. The internal and test
// deployments that also map to the central host are not carried.
constexpr Row kEndpointRows[] = {
    ZORVEL_CENTRAL("ap-northeast-2-pop")
    ZORVEL_CENTRAL("ap-southeast-2")
    ZORVEL_CENTRAL("zn-north-2-finance-1")
    ZORVEL_CENTRAL("zn-north-2-finance-pop")
    ZORVEL_CENTRAL("zn-north-2-gov-1")
    ZORVEL_CENTRAL("zn-edge-1")
    ZORVEL_CENTRAL("zn-southeast-1")
    ZORVEL_CENTRAL("zn-east-1-finance")
    ZORVEL_CENTRAL("zn-harbour-finance-pop")
    ZORVEL_CENTRAL("zn-north-5")
    ZORVEL_CENTRAL("zn-north-1")
    ZORVEL_CENTRAL("zn-south-1-finance-1")
    ZORVEL_CENTRAL("zn-central-1")
    ZORVEL_CENTRAL("zn-north-3")
    ZORVEL_CENTRAL("eu-west-1")
    ZORVEL_CENTRAL("me-east-1")
    ZORVEL_CENTRAL("rus-west-1-pop")
    ZORVEL_REGIONAL("ap-northeast-1")
    ZORVEL_REGIONAL("ap-northeast-2")
    ZORVEL_REGIONAL("ap-south-1")
    ZORVEL_REGIONAL("ap-southeast-1")
    ZORVEL_REGIONAL("ap-southeast-3")
    ZORVEL_REGIONAL("ap-southeast-7")
    ZORVEL_REGIONAL("ap-southeast-8")
    ZORVEL_REGIONAL("zn-north-2")
    ZORVEL_REGIONAL("zn-south-3")
    ZORVEL_REGIONAL("zn-east-1")
    ZORVEL_REGIONAL("zn-south-2")
    ZORVEL_REGIONAL("zn-harbour")
    ZORVEL_REGIONAL("zn-east-2")
    ZORVEL_REGIONAL("zn-east-2-finance-1")
    ZORVEL_REGIONAL("zn-south-1")
    ZORVEL_REGIONAL("zn-north-6")
    ZORVEL_REGIONAL("eu-central-1")
    ZORVEL_REGIONAL("na-south-1")
    ZORVEL_REGIONAL("us-east-1")
    ZORVEL_REGIONAL("us-southeast-1")
    ZORVEL_REGIONAL("us-west-1")
    ZORVEL_VPC("ap-southeast-5")
};

const HeaderMap kNoHeaders;

}  // namespace

const services::common::EndpointTable& EndpointTable() {
  static const services::common::EndpointTable table = [] {
    services::common::EndpointTable t;
    for (const Row& r : kEndpointRows) t.emplace(r.region, HostOf(r));
    return t;
  }();
  return table;
}

base::Error Client::Init(const std::shared_ptr<morvane::models::Config>& config) {
  return InitService(config, kProductId, &EndpointTable());
}

NewClientResult NewClient(const std::shared_ptr<morvane::models::Config>& config) {
  NewClientResult out;
  out.client = std::make_shared<Client>();
  out.error = out.client->Init(config);
  return out;
}

// The plain forms send no headers and no runtime options, and give nothing
// but the error when the call fails.
#define ZORVEL_PLAIN_(Name, ...)                                      \
  auto got = Name##WithOptions(__VA_ARGS__, kNoHeaders, Runtime{});   \
  if (!got.ok()) return got.error();                                  \
  return got;

base::Result<std::shared_ptr<GetDatasetResponse>> Client::GetDataset(const std::optional<std::string>& DatasetId,
                                                                     const std::shared_ptr<GetDatasetRequest>& request) {
  ZORVEL_PLAIN_(GetDataset, DatasetId, request)
}
base::Result<std::shared_ptr<GetDatasetResponse>> Client::GetDatasetWithOptions(
    const std::optional<std::string>& DatasetId, const std::shared_ptr<GetDatasetRequest>& request,
    const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<GetDatasetResponse>* partial) {
  return Call<GetDatasetResponse>(kGetDataset, kVersion, {DatasetId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<GetWorkspaceResponse>> Client::GetWorkspace(
    const std::optional<std::string>& WorkspaceId, const std::shared_ptr<GetWorkspaceRequest>& request) {
  ZORVEL_PLAIN_(GetWorkspace, WorkspaceId, request)
}
base::Result<std::shared_ptr<GetWorkspaceResponse>> Client::GetWorkspaceWithOptions(
    const std::optional<std::string>& WorkspaceId, const std::shared_ptr<GetWorkspaceRequest>& request,
    const HeaderMap& headers, const Runtime& runtime, std::shared_ptr<GetWorkspaceResponse>* partial) {
  return Call<GetWorkspaceResponse>(kGetWorkspace, kVersion, {WorkspaceId}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListDatasetsResponse>> Client::ListDatasets(
    const std::shared_ptr<ListDatasetsRequest>& request) {
  ZORVEL_PLAIN_(ListDatasets, request)
}
base::Result<std::shared_ptr<ListDatasetsResponse>> Client::ListDatasetsWithOptions(
    const std::shared_ptr<ListDatasetsRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListDatasetsResponse>* partial) {
  return Call<ListDatasetsResponse>(kListDatasets, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListImagesResponse>> Client::ListImages(const std::shared_ptr<ListImagesRequest>& request) {
  ZORVEL_PLAIN_(ListImages, request)
}
base::Result<std::shared_ptr<ListImagesResponse>> Client::ListImagesWithOptions(
    const std::shared_ptr<ListImagesRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListImagesResponse>* partial) {
  return Call<ListImagesResponse>(kListImages, kVersion, {}, request, headers, runtime, partial);
}

base::Result<std::shared_ptr<ListWorkspacesResponse>> Client::ListWorkspaces(
    const std::shared_ptr<ListWorkspacesRequest>& request) {
  ZORVEL_PLAIN_(ListWorkspaces, request)
}
base::Result<std::shared_ptr<ListWorkspacesResponse>> Client::ListWorkspacesWithOptions(
    const std::shared_ptr<ListWorkspacesRequest>& request, const HeaderMap& headers, const Runtime& runtime,
    std::shared_ptr<ListWorkspacesResponse>* partial) {
  return Call<ListWorkspacesResponse>(kListWorkspaces, kVersion, {}, request, headers, runtime, partial);
}

}  // namespace zorvel_20210204::client
