#pragma once
// The key service of "do": the DigitalOcean account's SSH keys.
#include <memory>
#include <optional>

#include "cloud/digitalocean.h"
#include "keys/keys.h"

namespace dravik::keys {

// The DigitalOcean account's SSH keys, addressed by numeric id in decimal.
//   Create: Validate, Fingerprint of the public key, Get with it; when Get
//           failed for any reason or found nothing, create the key (name,
//           public_key) and give its id in decimal, name and fingerprint;
//           otherwise the key Get found.
//   List:   keys with per_page=1000, first page only.
//   Get:    the key by fingerprint, as a list of exactly one.
//   Delete: text::ParseInt64 of the id (its error returned before any
//           call), then delete by that id; {} on success.
class DigitalOceanKeys final : public Keys {
 public:
  explicit DigitalOceanKeys(std::shared_ptr<cloud::DigitalOcean> account) : account_(std::move(account)) {}

  Result<std::optional<CreateOutput>> Create(const CreateInput& in) override;
  Result<std::optional<DeleteOutput>> Delete(const DeleteInput& in) override;
  Result<GetOutput> Get(const GetInput& in) override;
  Result<ListOutput> List(const ListInput& in) override;

  cloud::DigitalOcean& Account() { return *account_; }

 private:
  // Creates the key through the API; the new key's id, name and fingerprint.
  Result<CreateOutput> createKey(const CreateInput& in);

  std::shared_ptr<cloud::DigitalOcean> account_;
};

}  // namespace dravik::keys
