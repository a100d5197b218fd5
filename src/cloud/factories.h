#pragma once
// The one table of a resource package: for each cloud kind, how its
// implementation is made over a new account holding the request's (or job's)
// credentials, or the text that refuses the kind. A kind the table does not
// name, and any name that is no kind, fails with
// "unknown cloud <name> <what>", the package's own words.
//
//   const cloud::Factories<Vpc>& Implementations() {
//     using T = cloud::Factories<Vpc>;
//     static const T table("on creating vpc instance", {
//         {cloud::Kind::Aws, T::Over<AwsVPC, cloud::Aws>},
//         {cloud::Kind::DigitalOcean, "digitalocean does not support vpc"},
//     });
//     return table;
//   }

#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "cloud/kind.h"
#include "errors/result.h"

namespace dravik::cloud {

class Aws;
class Gce;
class Azure;
class DigitalOcean;

// A new account of that type holding creds and nothing else, made by the
// account's own constructor function (NewGce, NewAzure, ...).
template <class Account>
std::unique_ptr<Account> NewAccount(auth::CredentialsPtr creds);
template <>
std::unique_ptr<Aws> NewAccount<Aws>(auth::CredentialsPtr creds);
template <>
std::unique_ptr<Gce> NewAccount<Gce>(auth::CredentialsPtr creds);
template <>
std::unique_ptr<Azure> NewAccount<Azure>(auth::CredentialsPtr creds);
template <>
std::unique_ptr<DigitalOcean> NewAccount<DigitalOcean>(auth::CredentialsPtr creds);

template <class Service>
class Factories {
 public:
  using Ptr = std::unique_ptr<Service>;
  using Make = Ptr (*)(auth::CredentialsPtr creds);

  // One row: a kind and either its maker or the text that refuses it.
  struct Entry {
    Entry(Kind k, Make m) : kind(k), make(m) {}
    Entry(Kind k, const char* refusal) : kind(k), refusal(refusal) {}
    Kind kind;
    Make make = nullptr;
    const char* refusal = nullptr;
  };

  // what: the words after the name in the unknown-cloud error.
  Factories(const char* what, std::initializer_list<Entry> entries) : what_(what) {
    for (const Entry& e : entries) rows_[Index(e.kind)] = e;
  }

  // The implementation for a cloud name, matched exactly.
  Result<Ptr> New(std::string_view cloud, auth::CredentialsPtr creds) const {
    if (auto kind = ParseKind(cloud)) return New(*kind, std::move(creds));
    return unknown(cloud);
  }

  Result<Ptr> New(Kind kind, auth::CredentialsPtr creds) const {
    const auto& row = rows_[Index(kind)];
    if (row && row->make) return row->make(std::move(creds));
    if (row && row->refusal) return Error(row->refusal);
    return unknown(Name(kind));
  }

  // Makers: Impl over a new account of type Account, or Impl with no account.
  template <class Impl, class Account>
  static Ptr Over(auth::CredentialsPtr creds) {
    return std::make_unique<Impl>(std::shared_ptr<Account>(NewAccount<Account>(std::move(creds))));
  }
  template <class Impl>
  static Ptr Alone(auth::CredentialsPtr) {
    return std::make_unique<Impl>();
  }

 private:
  Error unknown(std::string_view cloud) const {
    return Error("unknown cloud " + std::string(cloud) + " " + what_);
  }

  const char* what_;
  std::array<std::optional<Entry>, kKindCount> rows_{};
};

}  // namespace dravik::cloud
