/*
 * Turns one table of GET operations into the per-operation definitions, and one table of regions
 * into the host map that the client's Init works with. hostOf makes a host name out of each region
 * row, and EndpointTable gathers the results on its first call and hands out the same map from
 * then on. The placeholders in the paths of the two single-item operations carry the names of the
 * arguments in the matching definitions at the end, so a rename has to touch both.
 */
#include "sdk/services/zorvel-20210204/client/client.h"

#include "sdk/kiln/service/service.h"

namespace zorvel_20210204::client {

namespace {

using services::common::none;

// clang-format off
#define ZORVEL_OPERATIONS(OP)                                                                   \
  OP(GetDataset, "GET", "/api/v1/datasets/{DatasetId}", none, GetDatasetRequest, none)          \
  OP(GetWorkspace, "GET", "/api/v1/workspaces/{WorkspaceId}", query, GetWorkspaceRequest, none) \
  OP(ListDatasets, "GET", "/api/v1/datasets", query, ListDatasetsRequest, none)                 \
  OP(ListImages, "GET", "/api/v1/images", query, ListImagesRequest, none)                       \
  OP(ListWorkspaces, "GET", "/api/v1/workspaces", query, ListWorkspacesRequest, none)
// clang-format on

ZORVEL_OPERATIONS(VOK_SERVICE_OPERATION)

// The three host kinds under the API domain.
enum class HostKind { kCentral, kRegional, kVpc };
// The comma is part of each row macro, which is why the rows below stand side by side with nothing
// between them. A further comma between two rows would not compile.
#define ZORVEL_CENTRAL(id) {id, HostKind::kCentral},
#define ZORVEL_REGIONAL(id) {id, HostKind::kRegional},
#define ZORVEL_VPC(id) {id, HostKind::kVpc},

struct Row {
  // The map key. For central rows it does not enter the host name, so those regions all share one
  // host.
  const char* region;
  HostKind kind;
};

// With product "zorvel", a central row gives "zorvel.<domain>", the regional row "us-west-1" gives
// "zorvel.us-west-1.<domain>", and the VPC row "ap-southeast-5" gives
// "zorvel-vpc.ap-southeast-5.<domain>".
std::string hostOf(const Row& r) {
  const std::string domain = kiln::service::kApiDomain;
  // There is no default label, so a compiler that checks enum switches can point here when a host
  // kind is added.
  switch (r.kind) {
    case HostKind::kCentral:
      return std::string(kProductId) + "." + domain;
    case HostKind::kRegional:
      return std::string(kProductId) + "." + r.region + "." + domain;
    case HostKind::kVpc:
      return std::string(kProductId) + "-vpc." + r.region + "." + domain;
  }
  // Reached just for a kind outside the three enumerators; it gives every path a return value.
  return "";
}

// Constant data; the map is built from it on demand. The internal and test
// deployments that also map to the central host are not carried.
constexpr Row kEndpointRows[] = {
    ZORVEL_CENTRAL("ap-northeast-2-pop") ZORVEL_CENTRAL("ap-southeast-2") ZORVEL_CENTRAL("zn-north-2-finance-1")
        ZORVEL_CENTRAL("zn-north-2-finance-pop") ZORVEL_CENTRAL("zn-north-2-gov-1") ZORVEL_CENTRAL("zn-edge-1")
            ZORVEL_CENTRAL("zn-southeast-1") ZORVEL_CENTRAL("zn-east-1-finance")
                ZORVEL_CENTRAL("zn-harbour-finance-pop") ZORVEL_CENTRAL("zn-north-5") ZORVEL_CENTRAL("zn-north-1")
                    ZORVEL_CENTRAL("zn-south-1-finance-1") ZORVEL_CENTRAL("zn-central-1") ZORVEL_CENTRAL("zn-north-3")
                        ZORVEL_CENTRAL("eu-west-1") ZORVEL_CENTRAL("me-east-1") ZORVEL_CENTRAL("rus-west-1-pop")
                            ZORVEL_REGIONAL("ap-northeast-1") ZORVEL_REGIONAL("ap-northeast-2") ZORVEL_REGIONAL(
                                "ap-south-1") ZORVEL_REGIONAL("ap-southeast-1") ZORVEL_REGIONAL("ap-southeast-3")
                                ZORVEL_REGIONAL("ap-southeast-7") ZORVEL_REGIONAL("ap-southeast-8") ZORVEL_REGIONAL(
                                    "zn-north-2") ZORVEL_REGIONAL("zn-south-3") ZORVEL_REGIONAL("zn-east-1")
                                    ZORVEL_REGIONAL("zn-south-2") ZORVEL_REGIONAL("zn-harbour")
                                        ZORVEL_REGIONAL("zn-east-2") ZORVEL_REGIONAL("zn-east-2-finance-1")
                                            ZORVEL_REGIONAL("zn-south-1") ZORVEL_REGIONAL("zn-north-6")
                                                ZORVEL_REGIONAL("eu-central-1") ZORVEL_REGIONAL("na-south-1")
                                                    ZORVEL_REGIONAL("us-east-1") ZORVEL_REGIONAL("us-southeast-1")
                                                        ZORVEL_REGIONAL("us-west-1") ZORVEL_VPC("ap-southeast-5")};

}  // namespace

// The local static is built once, on the first call, and the language makes that safe when several
// threads arrive together.
const services::common::EndpointTable& EndpointTable() {
  static const services::common::EndpointTable table = [] {
    services::common::EndpointTable t;
    // No region occurs in two rows, so the result does not depend on row order. Keep it so when
    // adding one.
    for (const Row& r : kEndpointRows) t.emplace(r.region, hostOf(r));
    return t;
  }();
  return table;
}

// The address is that of a function-local static, so it stays valid after Init returns.
VOK_SERVICE_DEFINE_INIT(&EndpointTable())

VOK_SERVICE_DEFINE(GetDataset, (DatasetId), const std::optional<std::string>& DatasetId)
VOK_SERVICE_DEFINE(GetWorkspace, (WorkspaceId), const std::optional<std::string>& WorkspaceId)
VOK_SERVICE_DEFINE(ListDatasets, ())
VOK_SERVICE_DEFINE(ListImages, ())
VOK_SERVICE_DEFINE(ListWorkspaces, ())

}  // namespace zorvel_20210204::client
