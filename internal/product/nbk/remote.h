// What the commands that reach into a running instance share: the target
// instance, the channel and the data-plane client built for it. Internal to
// the package.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/dataplane/dataplane.h"
#include "internal/product/nbk/detail.h"
#include "platform/io/file.h"

namespace vok::product::nbk {

// How long a probe of an instance's endpoint waits for its answer.
inline constexpr std::chrono::seconds kProbeTimeout{5};

struct instanceContext {
  std::string InstanceID;
  std::string Region;
  std::string ProxyID;
};

// The region and the proxy id it gives have passed the gateway name check.
base::Result<instanceContext> resolveInstance(const appctx::Env& env, const std::string& instance_id);
base::Result<std::shared_ptr<nc::GetInstanceResponseBody>> describeInstance(const appctx::Env& env,
                                                                            const std::string& instance_id);
std::vector<dataplane::ForwardInfo> forwardInfosOf(const nc::GetInstanceResponseBody* body);
dataplane::TokenFetcher gatewayTokenFetcher(const appctx::Env& env);

// A usage error unless `via` names a channel exactly.
base::Error checkVia(const std::string& via);
// The channel of a run: the flag, else the instance's stored default, else
// "gateway"; refused before anything is sent.
base::Result<std::string> channelFor(const appctx::Env& env, const std::string& instance_id, const std::string& via);

base::Result<std::shared_ptr<dataplane::Client>> buildDataPlaneClient(const appctx::Env& env,
                                                                      const std::string& instance_id,
                                                                      const std::string& via);

// The GatewayURL the commands use; tests may point it elsewhere.
extern base::Result<std::string> (*gatewayURL)(const std::string& proxy_id, const std::string& region,
                                               const std::string& path);

// The help of every --via that takes all three channels.
extern const char kViaHelp[];
// Runs `command` remotely; the output goes to standard output and a non-zero
// remote status becomes the run's exit code.
base::Error runAndReport(const appctx::Env& env, dataplane::Client& client, const std::string& command,
                         const std::string& cwd, int64_t timeout);
// A local file to upload, opened: missing ("<missing_prefix><path>"), a
// directory when refused, and over the channel's ceiling are usage errors,
// checked before the file is read.
base::Result<io::RegularFile> readLocalForUpload(const dataplane::Client& client, const std::string& path,
                                                 const std::string& missing_prefix, bool refuse_directory);
// Uploads the file to `remote`, its bytes read straight into the request;
// gives the bytes sent.
base::Result<int64_t> uploadLocal(dataplane::Client& client, io::RegularFile& file, const std::string& remote);

// The disk-usage scan's pieces.
std::vector<std::string> parseMountExcludes(const std::string& mountinfo);
std::vector<std::string> computeExcludes(const std::string& mountinfo, const std::vector<std::string>& extra);
std::vector<std::string> relevantExcludes(const std::vector<std::string>& excludes, const std::string& path);
json::Value parseDuOutput(const std::string& text);
std::string scanStartCommand(const std::string& path, int64_t depth, const std::vector<std::string>& excludes);

// ---- commands
std::unique_ptr<cmdline::Command> newExecCmd();
std::unique_ptr<cmdline::Command> newCpCmd();
std::unique_ptr<cmdline::Command> newRootfsUsageCmd();
std::unique_ptr<cmdline::Command> newMCPConfigCmd();

}  // namespace vok::product::nbk
