#pragma once
// How deep a document read from outside may nest: JSON objects and arrays
// together (request bodies, the credentials header, cloud answers, stored job
// rows) and XML elements (EC2, S3 and Blob answers). The readers refuse a
// deeper document while parsing, before anything walks it, so every walk that
// recurses on a document (nlohmann's copy, dump and comparison, our own
// searches) stays within this many levels.

namespace dravik::json {

inline constexpr int kMaxDepth = 512;

}  // namespace dravik::json
