/*
 * Leads the user through credentials, region and workspace, then saves the answers in one go. A
 * Dialogue object carries the state: each step leaves its answer in a member, and the later steps
 * read it. The order matters, because the workspace listing, which doubles as the access check, is
 * made with the region and any keys entered before it. A step that fails ends the run ahead of the
 * write, so the profile stays as it was.
 */
#include "internal/cli/config_init_cmd.h"

#include <optional>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "internal/cmdargs/cmdargs.h"
#include "internal/config/config.h"
#include "internal/config/credential.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/prompt/prompter.h"
#include "internal/prompt/regions.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/services/zorvel-20210204/client/client.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vok::cli {

namespace {

namespace zorvel = zorvel_20210204::client;

const char kInitLong[] =
    "Set up credentials, region and workspace interactively, then write them to the profile.\n\n"
    "Credentials already supplied by the environment or an instance role are detected and reused "
    "\u2014 and deliberately NOT copied into the config file, since freezing a rotating credential "
    "into a file turns its next rotation into an unexplained auth failure.\n\nNothing is written "
    "until the values have been checked against the API. Use 'vok config set' for scripted, "
    "non-interactive configuration.";

constexpr int kRegionTries = 3;
// A name search takes up a try even when it finds something, so searching once and then picking
// needs two of the five.
constexpr int kWorkspaceTries = 5;
// One page is asked for and no further ones are fetched. What lies beyond it is reached by typing
// an id or a part of a name.
constexpr int32_t kWorkspacesPerListing = 20;

struct initWorkspaceRow {
  std::string id;
  std::string name;
  bool isDefault = false;
};

struct kv {
  std::string key;
  std::string value;
};

// Made only after both halves were found non-empty, so a Keys value is a complete pair.
struct Keys {
  std::string id;
  std::string secret;
};

// `total` is the service's own count for the query and may exceed the number of rows, which stop
// at one page.
struct Listing {
  std::vector<initWorkspaceRow> rows;
  int64_t total = 0;
};

struct Selected {
  std::string id;
  std::string name;
};

// Decides whether an answer is tried as a workspace id: "4821" is, "team-4821" and the empty
// string are not.
bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A prompt that met the end of the input ends the whole dialogue.
base::Error dialogueEnded(const base::Error& err) {
  // The message holds because every prompt comes before the single write in writeInitResult.
  if (prompt::IsInputEnded(err)) return errs::Usage("aborted before finishing; nothing was written");
  return err;
}

// clang-format off
#define ASK(lhs, expr)                           \
  auto lhs##_result = (expr);                    \
  if (!lhs##_result.ok()) return dialogueEnded(lhs##_result.error()); \
  auto lhs = std::move(lhs##_result).value()
// clang-format on

class Dialogue {
 public:
  // Keeps references to the configuration and streams that env points at, so those must outlive
  // the dialogue. The profile name is its own copy.
  Dialogue(appctx::Env& env, std::string profile)
      : cfg_(*env.Config),
        out_(*env.Out),
        err_(*env.Err),
        prompter_(*env.Out, *env.In, prompt::Prompter::TerminalFdOf(*env.In)),
        profile_(std::move(profile)) {}

  // Each step needs the ones before it: initRegion reads the values loaded by initCredentials, and
  // the listing needs region_ and keys_. RETURN_IF_ERROR keeps a failed step from reaching the
  // write.
  base::Error Run() {
    out_ << "Configuring the active profile. Nothing is written until the end.\n";
    RETURN_IF_ERROR(initCredentials());
    RETURN_IF_ERROR(initRegion());
    RETURN_IF_ERROR(initWorkspace());
    return writeInitResult();
  }

 private:
  // The pointer leads into effective_ and holds until that vector is assigned again. Before
  // initCredentials has filled it, each lookup gives nullptr.
  const config::Effective* inForce(const std::string& key) const {
    for (const auto& e : effective_) {
      if (e.Key == key) return &e;
    }
    return nullptr;
  }

  // The configured secret itself: the listing of values in force masks it,
  // and keeping the masked text would write "***" back.
  std::string secretInForce() const {
    // Get is asked first, then the environment variable that the key table names for the secret.
    // An empty result means there is no current secret to offer.
    std::string stored = cfg_.Get("access_key_secret", "");
    if (!stored.empty()) return stored;
    std::optional<config::KeySpec> spec = config::LookupKey("access_key_secret");
    return spec && !spec->Env.empty() ? sys::Getenv(spec->Env) : std::string();
  }

  // The configured credential, resolved once; usable with a key id. A
  // source that is set up and broken (a credentials file refused for its
  // owner, ...) is said, with its mend, rather than passed over in silence.
  bool usableCredential() {
    auto cred = config::Credential(cfg_, err_, cfg_.Debug());
    // Two stages can fail, making the provider and fetching a credential from it, and `failed`
    // takes the error of either for the one test below.
    base::Error failed = cred.ok() ? nullptr : cred.error();
    if (!failed && cred.value()) {
      auto model = cred.value()->GetCredential();
      // A credential without a key id counts as unusable, and no warning is given for it.
      if (model.ok()) return model.value().AccessKeyId && !model.value().AccessKeyId->empty();
      failed = model.error();
    }
    // Both conditions must hold for the warning. Other failures just give false, and the caller
    // then says that no usable credential was found.
    if (failed && base::As<errs::NoCredentialsError>(failed) &&
        vessalink::credentials::providers::FindSourceFault(failed)) {
      err_ << "  [warn] " << base::Msg(failed) << "\n  " << errs::Classify(failed).hint << "\n";
    }
    return false;
  }

  base::Error initCredentials() {
    out_ << "\n[1/4] Credentials\n";
    effective_ = cfg_.EffectiveValues("");
    if (usableCredential()) {
      // A key id with a known source is named by that source. Otherwise the credential that was
      // just resolved is put down to the default chain.
      const config::Effective* id = inForce("access_key_id");
      std::string desc = id && !id->Source.empty()
                             ? "access_key_id from " + id->Source
                             : "a credential from the default chain (instance role, OIDC, or a credentials file)";
      out_ << "  found: " << desc << "\n";
      // ASK declares `use` in this scope and returns from the method when the prompt fails, so the
      // lines below run only with a real answer.
      ASK(use, prompter_.YesNo("  Use it?", true));
      if (use) {
        // keys_ stays empty on this path. That is what later keeps the credential out of the file
        // and makes the probe run without typed keys.
        found_ = desc;
        return nullptr;
      }
    } else {
      out_ << "  no usable credential found in the profile, the environment, or an instance role\n";
    }
    const config::Effective* id = inForce("access_key_id");
    // Reached as well when a found credential was declined, so the defaults offered here may be
    // that credential's own values.
    ASK(key_id, prompter_.Line("  AccessKey ID", id ? id->Value : ""));
    std::string secret_now = secretInForce();
    // The real secret goes in as the current value, with its masked form beside it for display, so
    // keeping it does not save the mask.
    ASK(secret, prompter_.Secret("  AccessKey Secret", secret_now, config::Mask(secret_now)));
    if (key_id.empty() || secret.empty()) {
      return errs::Usage("both AccessKey ID and Secret are required; nothing was written");
    }
    keys_ = Keys{key_id, secret};
    return nullptr;
  }

  base::Error initRegion() {
    out_ << "\n[2/4] Region\n";
    std::string def = cfg_.Region();
    // Told only when there is both a value and a source. The default offered below comes from
    // cfg_.Region() either way.
    if (const config::Effective* r = inForce("region"); r && !r->Value.empty() && !r->Source.empty()) {
      out_ << fmt::format("  in force: {} (from {})\n", r->Value, r->Source);
    }
    out_ << "  Regions from VOK's endpoint documentation. Any other region id is accepted too "
            "\u2014 availability differs per product:\n";
    for (int i = 0; i < kRegionTries; ++i) {
      ASK(answer, prompter_.Choose("  Region", prompt::RegionTable(), def));
      // Trimmed before the check, so that an answer of blanks counts as empty. A refused id and an
      // empty answer each cost one of the three tries.
      answer = std::string(text::TrimAsciiSpace(answer));
      if (base::Error bad = config::CheckRegion(answer, "")) {
        err_ << "  [warn] " << base::Msg(bad) << "\n";
        continue;
      }
      if (!answer.empty()) {
        region_ = answer;
        return nullptr;
      }
      err_ << "  [warn] a region is required \u2014 pick a number or type a region id\n";
    }
    return errs::Usage("no region was given; nothing was written");
  }

  // Used for the first listing and for both kinds of search. It signs with the typed keys if there
  // are any and otherwise passes empty strings; region_ must be set already.
  base::Result<Listing> listWorkspacesForInit(const std::string& id_filter, const std::string& name_filter) {
    ASSIGN_OR_RETURN(auto probe, openapi::ConfigForProbe(cfg_, "zorvel", region_, keys_ ? keys_->id : "",
                                                         keys_ ? keys_->secret : ""));
    zorvel::NewClientResult made = zorvel::NewClient(probe);
    RETURN_IF_ERROR(made.error);
    auto request = std::make_shared<zorvel::ListWorkspacesRequest>();
    request->PageSize = kWorkspacesPerListing;
    // An empty filter is left unset instead of being sent as an empty string, so two empty filters
    // give the plain listing.
    if (!id_filter.empty()) request->WorkspaceIds = id_filter;
    if (!name_filter.empty()) request->WorkspaceName = name_filter;
    ASSIGN_OR_RETURN(auto response, made.client->ListWorkspaces(request));
    Listing out;
    // An answer without a body becomes an empty listing, not an error, and is then treated like a
    // region without workspaces.
    if (!response || !response->Body) return out;
    const auto& body = *response->Body;
    // A missing count becomes 0, which is never above the number of rows, so no "showing ... of
    // ..." line appears.
    out.total = body.TotalCount.value_or(0);
    if (body.Workspaces) {
      for (const auto& w : *body.Workspaces) {
        if (!w) continue;
        out.rows.push_back({w->WorkspaceId.value_or(""), w->WorkspaceName.value_or(""), w->IsDefault.value_or(false)});
      }
    }
    return out;
  }

  // The default mark goes into the label alone. The name that is saved in workspace_ comes from
  // the rows, so the final summary does not show the mark.
  static std::vector<prompt::Option> OptionsOf(const std::vector<initWorkspaceRow>& rows) {
    std::vector<prompt::Option> options;
    for (const auto& r : rows) options.push_back({r.id, r.isDefault ? r.name + "  (default)" : r.name});
    return options;
  }

  base::Error initWorkspace() {
    out_ << "\n[3/4] Checking access and listing workspaces\n";
    base::Result<Listing> first = listWorkspacesForInit("", "");
    if (!first.ok()) {
      // Derived just to name the endpoint in the warning; when that fails too, the warning goes
      // without it.
      auto endpoint = openapi::DeriveEndpoint("zorvel", region_);
      if (endpoint.ok()) {
        err_ << fmt::format("  [warn] request to {} failed: {}\n", endpoint.value(), errs::OneLine(first.error()));
      } else {
        err_ << fmt::format("  [warn] {}\n", errs::OneLine(first.error()));
      }
      std::string question =
          std::string("  Could not verify. Save region") + (keys_ ? " and the AccessKey" : "") + " anyway?";
      ASK(save, prompter_.YesNo(question, false));
      // Declining, which is the default, hands back the listing's own error as the command's
      // result. Accepting leaves workspace_ empty, and the profile is written without a workspace.
      if (!save) return first.error();
      return nullptr;
    }
    std::vector<initWorkspaceRow> rows = first.value().rows;
    if (rows.empty()) {
      out_ << "  no workspaces visible in this region; skipping\n";
      return nullptr;
    }
    // 20 rows of a total of 57 print "showing 20 of 57". The cast keeps the comparison between
    // signed numbers.
    if (static_cast<int64_t>(rows.size()) < first.value().total) {
      out_ << fmt::format("  showing {} of {}; type a workspace id directly if yours is not listed\n", rows.size(),
                          first.value().total);
    }
    // The first row is the fallback. A row marked as default replaces it, and the last such row
    // wins if there are several.
    std::string def = rows.front().id;
    for (const auto& r : rows) {
      if (r.isDefault) def = r.id;
    }
    std::vector<prompt::Option> options = OptionsOf(rows);
    for (int i = 0; i < kWorkspaceTries; ++i) {
      ASK(answer, prompter_.Choose("  Workspace (number, id, or text to search names)", options, def));
      if (resolveWorkspaceAnswer(answer, rows, options, def)) return nullptr;
    }
    return errs::Usage("no workspace was selected; nothing was written");
  }

  // True when the answer selected a workspace; otherwise the try is used up,
  // and a name search with matches replaces the options for the next one.
  bool resolveWorkspaceAnswer(std::string answer, std::vector<initWorkspaceRow>& rows,
                              std::vector<prompt::Option>& options, std::string& def) {
    // Goes from the narrowest match to the widest: an option already shown, then a full id, then
    // part of a name. With "prod" typed and three names matching, those three become the options
    // and the next try picks among them.
    for (const auto& o : options) {
      if (o.Value != answer) continue;
      std::string name;
      for (const auto& r : rows) {
        if (r.id == answer) {
          name = r.name;
          break;
        }
      }
      workspace_ = Selected{answer, name};
      return true;
    }
    answer = std::string(text::TrimAsciiSpace(answer));
    if (answer.empty()) return false;
    const bool digits = allDigits(answer);
    if (digits) {
      base::Result<Listing> byId = listWorkspacesForInit(answer, "");
      if (!byId.ok()) {
        err_ << fmt::format("  [warn] could not look up {}: {}\n", text::Quote(answer), errs::OneLine(byId.error()));
        return false;
      }
      // The id is compared again in full before it is taken. Without a match the digits go on to
      // the name search, since a name may contain them.
      for (const auto& r : byId.value().rows) {
        if (r.id == answer) {
          workspace_ = Selected{r.id, r.name};
          return true;
        }
      }
    }
    base::Result<Listing> byName = listWorkspacesForInit("", answer);
    if (!byName.ok()) {
      err_ << fmt::format("  [warn] search for {} failed: {}\n", text::Quote(answer), errs::OneLine(byName.error()));
      return false;
    }
    const Listing& found = byName.value();
    if (found.rows.empty()) {
      if (digits) {
        err_ << fmt::format(
            "  [warn] no workspace has the id {}, and no name contains it. Ids match only in full \u2014 a "
            "fragment of one finds nothing.\n",
            text::Quote(answer));
      } else {
        err_ << fmt::format("  [warn] no workspace name contains {}\n", text::Quote(answer));
      }
      return false;
    }
    out_ << fmt::format("  {} name(s) match {}:\n", found.total, text::Quote(answer));
    if (static_cast<int64_t>(found.rows.size()) < found.total) {
      out_ << fmt::format("  showing {} of {} matches; narrow the text to see the rest\n", found.rows.size(),
                          found.total);
    }
    // Rows, options and default change together, so that the next prompt's choices and the name
    // lookup above agree. The rows are known not to be empty here, so front() is valid.
    rows = found.rows;
    options = OptionsOf(rows);
    def = rows.front().id;
    // Matches alone select nothing; even a single one has to be confirmed at the next prompt.
    return false;
  }

  base::Error writeInitResult() {
    out_ << "\n[4/4] Writing the profile\n";
    std::vector<std::pair<std::string, std::string>> pairs = {{"region", region_}};
    // Keys that were not settled are left out of the list, not passed on with empty values.
    if (workspace_) pairs.emplace_back("workspace_id", workspace_->id);
    if (keys_) {
      pairs.emplace_back("access_key_id", keys_->id);
      pairs.emplace_back("access_key_secret", keys_->secret);
    }
    // One write for every pair: a failure leaves the old file whole.
    base::Result<std::string> saved = cfg_.SetAll(pairs, profile_);
    if (!saved.ok()) return saved.error();
    out_ << fmt::format("  region        {}\n", region_);
    if (!workspace_) {
      out_ << "  workspace_id  (not set)\n";
    } else if (!workspace_->name.empty()) {
      out_ << fmt::format("  workspace_id  {}  ({})\n", workspace_->id, workspace_->name);
    } else {
      out_ << fmt::format("  workspace_id  {}\n", workspace_->id);
    }
    if (keys_) {
      out_ << "  credentials   written to the profile\n";
    } else {
      // found_ is filled whenever keys_ is empty, because initCredentials succeeds in just these
      // two ways.
      out_ << "  credentials   not written \u2014 using " << found_ << "\n";
    }
    out_ << "\nDone. Check what is in force with 'vok config show'.\n";
    out_.flush();
    return nullptr;
  }

  config::Config& cfg_;
  std::ostream& out_;
  std::ostream& err_;
  prompt::Prompter prompter_;
  std::string profile_;

  std::vector<config::Effective> effective_;
  std::optional<Keys> keys_;  // entered in step 1
  std::string found_;         // the reused credential's description
  std::string region_;
  // Empty when no workspace was visible, or when the user chose to save without verification.
  std::optional<Selected> workspace_;
};

#undef ASK

base::Error runInit(cmdline::Command& cmd, const std::vector<std::string>&) {
  // The shared pointer stays in this frame for the whole dialogue and keeps alive the environment
  // it refers to.
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  return runConfigInit(*env, cmd.GetString("profile"));
}

}  // namespace

base::Error runConfigInit(appctx::Env& env, const std::string& profile) {
  Dialogue dialogue(env, profile);
  return dialogue.Run();
}

std::unique_ptr<cmdline::Command> newConfigInitCmd() {
  // Use line and description are repeated where the `config` group registers this command lazily;
  // keep the two alike.
  auto init = std::make_unique<cmdline::Command>("init", "Set up credentials, region and workspace interactively.");
  init->Long = kInitLong;
  init->Args = cmdargs::NoArgs;
  init->Run = runInit;
  init->Flags().String("profile", "", "Profile to write (default: active profile).");
  return init;
}

}  // namespace vok::cli
