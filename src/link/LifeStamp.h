#pragma once
// What a piece of work remembers of the login that started it: the life and
// its generation at the start. A completion asks current() before it writes,
// copies, announces or sends anything; a stamp made without a life (tests,
// tools) belongs to no login and is always current.

#include "link/LoginLife.h"

#include <memory>
#include <utility>

namespace yx {

class LifeStamp {
  public:
    LifeStamp() = default;
    explicit LifeStamp(std::shared_ptr<const LoginLife> life)
        : life_(std::move(life)), generation_(life_ ? life_->current() : 0) {}

    // True while the login that started the work is still the current one.
    [[nodiscard]] bool current() const { return !life_ || life_->isCurrent(generation_); }
    // True once another account's login has ended it (not a logout alone).
    [[nodiscard]] bool endedBySwitch() const { return life_ && life_->switchedSince(generation_); }
    // The error a handler of work that outlived its login gets.
    [[nodiscard]] Error endedError() const {
        return lifeEndedError(endedBySwitch() ? LifeEnd::AccountSwitch : LifeEnd::Logout);
    }

  private:
    std::shared_ptr<const LoginLife> life_;
    LoginLife::Generation generation_ = 0;
};

}  // namespace yx
