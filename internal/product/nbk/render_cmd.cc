/*
 * Builds the command that checks an instance config without calling the service. Flag parsing
 * fills one struct that the run callback shares. The callback reads the config from the named
 * source with the overrides, inspects it into a report and prints that report. Only after printing
 * does an invalid report become a usage error, so a rejected config still yields its findings on
 * the output.
 */
#include <memory>
#include <string>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/product/nbk/declarative.h"
#include "internal/product/nbk/detail.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

struct RenderFlags {
  jsonarg::Overrides overrides;
  std::string file;
};

base::Error runRender(const appctx::Env& env, std::istream& in, const RenderFlags& f) {
  // A value made only of blanks counts as missing. The trimmed text serves this test alone; the
  // name is passed on as typed.
  if (text::TrimSpace(f.file).empty()) return errs::Usage("-f/--file is required");
  ASSIGN_OR_RETURN(json::Value config, readInstanceConfig(in, f.file, f.overrides));
  RenderReport report = inspectInstanceConfig(config);
  RETURN_IF_ERROR(env.Printer.RenderRecord(reportValue(report), "instance_name"));
  if (!report.valid) return errs::Usage(renderProblem(report));
  return nullptr;
}

constexpr char kRenderLong[] =
    "Validate an instance config file without calling the API.\n\n"
    "Nothing is created and no credentials are needed, so this runs on a build machine that has none. It "
    "checks that the file parses, that it has the fields a create needs, and that every key reaches a field "
    "of the service.\n\n"
    "Keys are matched without regard to case: InstanceName, instanceName and INSTANCENAME all work. A "
    "separator is not forgiven: instance_name and instance-name match nothing, and would be discarded from "
    "the request while everything reports success. That is the failure this command exists to catch. Keys "
    "that differ only in case are reported but do not fail the file.\n\n"
    "The file is JSON or YAML, from a path or, with -, from standard input.\n\n"
    "Examples:\n"
    "  vok nbk instance render -f instance.yaml\n"
    "  vok nbk instance save nbk-123 | vok nbk instance render -f -";

}  // namespace

std::unique_ptr<cmdline::Command> newRenderCmd() {
  auto cmd = std::make_unique<cmdline::Command>("render -f <file>",
                                                "Validate an instance config file without calling the API.");
  cmd->Long = kRenderLong;
  cmd->Args = cmdline::ExactArgs(0);
  // The callback below holds a copy of this pointer, so the struct the flags write into is still
  // alive when the command runs. A plain local would be gone once this function returns.
  auto flags = std::make_shared<RenderFlags>();
  cmd->Flags()
      .StringVar(&flags->file, "file", "", "Instance config to validate: a path, or - for stdin. JSON or YAML.")
      .Short('f');
  jsonarg::AddOverrideFlags(*cmd, flags->overrides);
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>&) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    return runRender(*env, *env->In, *flags);
  };
  return cmd;
}

}  // namespace vok::product::nbk
