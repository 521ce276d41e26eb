#pragma once
// The meeting point of the two uploads of a photo or video message (file and
// thumbnail). Their completions may arrive on two threads at once (on-premises
// transfers); one atomic word records both, so exactly one of them sees the
// pair complete and decides whether the request goes out. The join also keeps
// the login that started the send: once it has ended, neither part writes,
// copies or sends anything.

#include "link/LifeStamp.h"

#include <atomic>
#include <optional>
#include <utility>

namespace yx::media {

class UploadJoin {
  public:
    enum Part : int { File = 1, Thumbnail = 2 };

    UploadJoin() = default;
    explicit UploadJoin(LifeStamp life) : life_(std::move(life)) {}

    // False once the login that started the send has ended.
    [[nodiscard]] bool ofCurrentLogin() const { return life_.current(); }
    // True once another account's login has ended it, and its row with the tables.
    [[nodiscard]] bool endedBySwitch() const { return life_.endedBySwitch(); }

    // Records one part's outcome. The call that completes the pair returns
    // whether both parts succeeded; the first of the two returns none. Each
    // part must be finished once.
    [[nodiscard]] std::optional<bool> finish(Part part, bool ok) {
        const int bits = part | (ok ? 0 : kFailed);
        const int before = state_.fetch_or(bits, std::memory_order_acq_rel);
        const int other = part == File ? Thumbnail : File;
        if ((before & other) == 0) return std::nullopt;
        return ((before | bits) & kFailed) == 0;
    }

  private:
    static constexpr int kFailed = 4;
    std::atomic<int> state_{0};
    LifeStamp life_;  // set once, at construction
};

}  // namespace yx::media
