#include "sdk/vessalink/credentials/providers/profile_provider.h"

#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <system_error>

#include "platform/ini/ini.h"
#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"

namespace vessalink::credentials::providers {

namespace {

base::Result<std::string> credentialsFilePath() {
  std::string path = sys::Getenv("ZENTA_CLOUD_CREDENTIALS_FILE");
  if (!path.empty()) return path;
  std::string home = sys::Getenv("HOME");
  if (home.empty()) return base::New("cannot found home dir");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();
  return home + "/.zentacloud/credentials";
}

// Whether `path` is a symbolic link, which the user made, even to nothing.
bool isLink(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

std::string credentialsFileHint(const std::string& path) {
  return "Mend " + path + ", or point ZENTA_CLOUD_CREDENTIALS_FILE elsewhere.";
}

// `err` of what a section of the file set up (a builder, the section's
// provider), named as the section's fault (`where`) unless it names its own
// source already.
base::Error namedIn(base::Error err, const std::string& where, const std::string& path) {
  if (FindSourceFault(err)) return err;
  return NameSource(std::move(err), where, credentialsFileHint(path));
}

// The file's section that the provider reads, for the faults found in it.
struct SectionAt {
  const ini::Section& section;
  const std::string& path;

  std::string where() const { return "credentials file " + path + ", profile " + text::Quote(section.Name()); }
  // The error text that the chain shows (`text`), with the named fault
  // saying in plain words what is wrong (`what`) in its chain.
  base::Error fault(std::string text, const std::string& what) const {
    return base::WrapMsg(SourceFault(where() + ": " + what, nullptr, credentialsFileHint(path)), std::move(text));
  }
  base::Error named(base::Error err) const { return namedIn(std::move(err), where(), path); }
};

// The values of `names`, in order: "ERROR: Failed to get value" when one is
// missing, then "ERROR: Value can't be empty" when one is empty.
base::Result<std::vector<std::string>> requiredValues(const SectionAt& at,
                                                      std::initializer_list<std::string_view> names) {
  std::vector<std::string> values;
  for (auto name : names) {
    auto v = at.section.GetKey(name);
    if (!v.ok()) return at.fault("ERROR: Failed to get value", base::Msg(v.error()));
    values.push_back(std::move(*v));
  }
  size_t i = 0;
  for (auto name : names) {
    if (values[i++].empty()) return at.fault("ERROR: Value can't be empty", text::Quote(name) + " is empty");
  }
  return values;
}

base::Error notAvailable(std::string_view name) {
  return base::Errorf("the credentials provider \"{}\" is not available", name);
}

base::Result<ProviderPtr> fromSection(const SectionAt& at, const ProviderFactories& factories) {
  const ini::Section& section = at.section;
  auto type = section.GetKey("type");
  if (!type.ok()) return at.fault("ERROR: Can not find credential type" + type.error()->Message(), "no type");

  if (*type == "access_key") {
    ASSIGN_OR_RETURN(auto values, requiredValues(at, {"access_key_id", "access_key_secret"}));
    auto provider =
        NewStaticAKCredentialsProviderBuilder().WithAccessKeyId(values[0]).WithAccessKeySecret(values[1]).Build();
    if (!provider.ok()) return at.named(provider.error());
    return ProviderPtr(std::move(*provider));
  }

  if (*type == "hvx_gkp_role") {
    auto role_name = section.GetKey("role_name");
    if (!role_name.ok()) return at.fault("ERROR: Failed to get value", base::Msg(role_name.error()));
    if (base::Error bad = CheckRoleName(*role_name, "role_name")) return at.named(bad);
    InstanceRoleParams params;
    params.role_name = std::move(*role_name);
    auto built = factories.instance_role(params);
    if (!built.ok()) return at.named(built.error());
    return built;
  }

  if (*type == "gkp_role_arn") {
    ASSIGN_OR_RETURN(auto values,
                     requiredValues(at, {"access_key_id", "access_key_secret", "role_arn", "role_session_name"}));
    auto previous =
        NewStaticAKCredentialsProviderBuilder().WithAccessKeyId(values[0]).WithAccessKeySecret(values[1]).Build();
    if (!previous.ok()) return at.named(base::WrapMsg(previous.error(), "get previous credentials provider failed"));
    RoleArnParams params;
    params.previous = std::move(*previous);
    params.role_arn = values[2];
    params.role_session_name = values[3];
    params.policy = section.GetKey("policy").value_or("");
    params.duration_seconds = 3600;
    auto built = factories.role_arn(params);
    if (!built.ok()) return at.named(built.error());
    return built;
  }

  // The type is a word of the file's own, not a secret.
  return at.fault("ERROR: Failed to get credential",
                  "unknown type " + text::Quote(*type) + " (access_key, hvx_gkp_role or gkp_role_arn)");
}

bool holdsSecret(const ini::File& file) {
  for (const auto& section : file.Sections()) {
    if (!section.GetKey("access_key_secret").value_or("").empty()) return true;
  }
  return false;
}

base::Result<ini::File> load(const std::string& path) {
  mode_t mode = 0;
  ASSIGN_OR_RETURN(ini::File file, ini::Load(path, &mode));
  if (holdsSecret(file)) io::WarnIfOthersMayRead(path, mode, std::cerr);
  return file;
}

}  // namespace

base::Result<ProviderPtr> ProfileCredentialsProvider::Resolve() {
  ASSIGN_OR_RETURN(std::string path, credentialsFilePath());
  auto file = load(path);
  if (!file.ok()) {
    base::Error err = file.error();
    // A file missing at the default place only means this source has
    // nothing; one the variable names, a link to nothing, or one that is
    // there but refused, unreadable or malformed is what the user has to
    // hear about.
    if (const auto* refused = base::As<io::NotOwnFileError>(err)) {
      err = SourceFault("refused credentials file: " + base::Msg(err), err,
                        refused->Mend + "; or point ZENTA_CLOUD_CREDENTIALS_FILE elsewhere.");
    } else if (!io::IsNotExist(err) || !sys::Getenv("ZENTA_CLOUD_CREDENTIALS_FILE").empty() || isLink(path)) {
      const char* what = base::As<io::FileError>(err) ? "unreadable credentials file: " : "malformed credentials file ";
      err = SourceFault(what + base::Msg(err), err, credentialsFileHint(path));
    }
    return base::WrapMsg(err, "ERROR: Can not open file" + file.error()->Message());
  }
  auto section = file->GetSection(profile_name_);
  if (!section.ok()) {
    // The file is there, so "no credentials file" would not be true.
    base::Error fault = SourceFault(
        "credentials file " + path + " has no section [" + profile_name_ + "]", section.error(),
        "Add a section [" + profile_name_ + "] to " + path + ", or set ZENTA_CLOUD_PROFILE to one of its sections.");
    return base::WrapMsg(fault, "ERROR: Can not load section" + section.error()->Message());
  }
  const SectionAt at{**section, path};
  ASSIGN_OR_RETURN(ProviderPtr inner, fromSection(at, factories_));
  if (!inner) return notAvailable(GetProviderName());
  path_ = path;
  where_ = at.where();
  return inner;
}

base::Result<Credentials> ProfileCredentialsProvider::GetCredentials() {
  ASSIGN_OR_RETURN(ProviderPtr inner, inner_.Get([this] { return Resolve(); }));
  auto answer = inner->GetCredentials();
  // The section's provider (a role, the metadata service) failing is the
  // section's failure: the user wrote it in the file.
  if (!answer.ok()) return namedIn(answer.error(), where_, path_);
  Credentials got = std::move(*answer);
  std::string inner_name = got.ProviderName.empty() ? inner->GetProviderName() : got.ProviderName;
  got.ProviderName = GetProviderName() + "/" + inner_name;
  return got;
}

ProfileCredentialsProviderBuilder& ProfileCredentialsProviderBuilder::WithProfileName(std::string name) {
  profile_name_ = std::move(name);
  return *this;
}

std::shared_ptr<ProfileCredentialsProvider> ProfileCredentialsProviderBuilder::Build() {
  std::string name = profile_name_;
  if (name.empty()) name = sys::Getenv("ZENTA_CLOUD_PROFILE");
  if (name.empty()) name = "default";
  return std::make_shared<ProfileCredentialsProvider>(std::move(name));
}

ProfileCredentialsProviderBuilder NewProfileCredentialsProviderBuilder() { return {}; }

}  // namespace vessalink::credentials::providers
