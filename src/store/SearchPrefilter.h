#pragma once
// The switch of message search's index prefilter, for tests that compare the
// indexed path with the plain scan over one file. Not for the SDK itself: with
// the index in place, both paths give the same rows.

namespace yx::store {

// Process-wide; on by default. Off: every search scans as if no index existed.
void setSearchPrefilterEnabled(bool on);

}  // namespace yx::store
