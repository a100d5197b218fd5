#pragma once
// Random numbers where nothing secret depends on them: retry jitter, temporary
// file names, multipart boundaries.

#include <cstdint>

namespace dravik::ids {

// A random 64-bit number from the calling thread's generator, seeded from the
// system on first use. The generator lives on the heap: a thread that never
// asks for one (most workers) starts without its 2.5 KB of state.
std::uint64_t Random64();

}  // namespace dravik::ids
