#include "sdk/vessalink/credentials/providers/profile_provider.h"

#include <initializer_list>

#include "platform/ini/ini.h"
#include "platform/io/file.h"
#include "platform/sys/sys.h"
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

// The values of `names`, in order: "ERROR: Failed to get value" when one is
// missing, then "ERROR: Value can't be empty" when one is empty.
base::Result<std::vector<std::string>> requiredValues(const ini::Section& section,
                                                      std::initializer_list<std::string_view> names) {
  std::vector<std::string> values;
  for (auto name : names) {
    auto v = section.GetKey(name);
    if (!v.ok()) return base::New("ERROR: Failed to get value");
    values.push_back(std::move(*v));
  }
  for (const auto& v : values) {
    if (v.empty()) return base::New("ERROR: Value can't be empty");
  }
  return values;
}

base::Error notAvailable(std::string_view name) {
  return base::Errorf("the credentials provider \"{}\" is not available", name);
}

base::Result<ProviderPtr> fromSection(const ini::Section& section, const ProviderFactories& factories) {
  auto type = section.GetKey("type");
  if (!type.ok()) return base::WrapMsg(type.error(), "ERROR: Can not find credential type" + type.error()->Message());

  if (*type == "access_key") {
    ASSIGN_OR_RETURN(auto values, requiredValues(section, {"access_key_id", "access_key_secret"}));
    ASSIGN_OR_RETURN(
        auto provider,
        NewStaticAKCredentialsProviderBuilder().WithAccessKeyId(values[0]).WithAccessKeySecret(values[1]).Build());
    return ProviderPtr(std::move(provider));
  }

  if (*type == "hvx_gkp_role") {
    auto role_name = section.GetKey("role_name");
    if (!role_name.ok()) return base::New("ERROR: Failed to get value");
    InstanceRoleParams params;
    params.role_name = std::move(*role_name);
    return factories.instance_role(params);
  }

  if (*type == "gkp_role_arn") {
    ASSIGN_OR_RETURN(auto values,
                     requiredValues(section, {"access_key_id", "access_key_secret", "role_arn", "role_session_name"}));
    auto previous =
        NewStaticAKCredentialsProviderBuilder().WithAccessKeyId(values[0]).WithAccessKeySecret(values[1]).Build();
    if (!previous.ok()) return base::WrapMsg(previous.error(), "get previous credentials provider failed");
    RoleArnParams params;
    params.previous = std::move(*previous);
    params.role_arn = values[2];
    params.role_session_name = values[3];
    params.policy = section.GetKey("policy").value_or("");
    params.duration_seconds = 3600;
    return factories.role_arn(params);
  }

  return base::New("ERROR: Failed to get credential");
}

}  // namespace

base::Result<ProviderPtr> ProfileCredentialsProvider::Resolve() {
  ASSIGN_OR_RETURN(std::string path, credentialsFilePath());
  auto file = ini::Load(path);
  if (!file.ok()) {
    base::Error err = file.error();
    // A missing file only means this source has nothing; one that is there
    // but unreadable or malformed is what the user has to hear about.
    if (!io::IsNotExist(err)) {
      const char* what = base::As<io::FileError>(err) ? "unreadable credentials file: " : "malformed credentials file ";
      err = SourceFault(what + base::Msg(err), err);
    }
    return base::WrapMsg(err, "ERROR: Can not open file" + file.error()->Message());
  }
  auto section = file->GetSection(profile_name_);
  if (!section.ok()) {
    return base::WrapMsg(section.error(), "ERROR: Can not load section" + section.error()->Message());
  }
  ASSIGN_OR_RETURN(ProviderPtr inner, fromSection(**section, factories_));
  if (!inner) return notAvailable(GetProviderName());
  return inner;
}

base::Result<Credentials> ProfileCredentialsProvider::GetCredentials() {
  ASSIGN_OR_RETURN(ProviderPtr inner, inner_.Get([this] { return Resolve(); }));
  ASSIGN_OR_RETURN(Credentials got, inner->GetCredentials());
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
