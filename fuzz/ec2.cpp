// EC2 answers (XML) through the parsers the EC2 operations use: no crash on
// any input, whatever elements are missing, repeated or malformed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "clients/aws/api_error.h"
#include "clients/aws/ec2.h"
#include "clients/aws/ec2_instances.h"
#include "clients/aws/ec2_volumes.h"
#include "clients/http/xml.h"

namespace aws = dravik::clients::aws;
namespace httpc = dravik::clients::httpc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  (void)aws::ParseApiError(body);
  auto doc = httpc::XmlDocument::Parse(body);
  if (!doc) return 0;
  const httpc::XmlNode root = doc->Root();
  for (const httpc::XmlNode& r : root.Items("reservationSet"))
    for (const httpc::XmlNode& i : r.Items("instancesSet")) (void)aws::ReadInstance(i);
  for (const httpc::XmlNode& i : root.Items("instancesSet")) (void)aws::ReadInstance(i);
  for (const httpc::XmlNode& v : root.Items("volumeSet")) (void)aws::ReadVolume(v);
  for (const httpc::XmlNode& r : root.Items("regionInfo")) (void)r.Text("regionName");
  (void)aws::ReadTags(root);
  return 0;
}
