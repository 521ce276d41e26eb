// The headless view tree: frames, subviews and the properties a host reads.

#include "YXView.h"

#include <yx/RunLoop.h>

#include <algorithm>

// Aspect fit: the smaller of the two ratios wins, so the result touches the bounds on one axis and
// is centred on the other. For 16x9 in a 100x100 square at the origin, the ratios are 6.25 and
// about 11.1, giving 100x56.25 at (0, 21.875). The early return also keeps zero out of the
// divisions.
YXRect YXRectMakeAspectRatioInsideRect(YXSize aspect, YXRect bounds) {
    if (aspect.width <= 0 || aspect.height <= 0) return bounds;
    const double scale =
        std::min(bounds.size.width / aspect.width, bounds.size.height / aspect.height);
    const YXSize size{aspect.width * scale, aspect.height * scale};
    return {{bounds.midX() - size.width / 2, bounds.midY() - size.height / 2}, size};
}

YXView::YXView(YXRect frame) : frame_(frame) {}

YXView::~YXView() = default;

YXRect YXView::frame() const {
    std::lock_guard lock(mutex_);
    return frame_;
}

// A change of origin alone stops early, because pinned subviews depend only on the size. On a
// resize the list is copied under the lock and walked after its release, since each child locks
// its own mutex and passes the change on to its own pinned children.
void YXView::setFrame(YXRect frame) {
    std::vector<std::shared_ptr<YXView>> subviews;
    {
        std::lock_guard lock(mutex_);
        // Must be compared before the next line overwrites the old size.
        const bool resized = frame_.size != frame.size;
        frame_ = frame;
        if (!resized) return;
        subviews = subviews_;
    }
    const YXRect bounds{{0, 0}, frame.size};
    for (const auto& view : subviews)
        if (view->isPinnedToSuperviewEdges()) view->setFrame(bounds);
    setNeedsLayout();
}

// Without a superview only the flag is set; the frame then follows the next resize of whichever
// parent holds the view. The parent is asked for its bounds after this view's lock is released, so
// the two mutexes are not held together.
void YXView::pinToSuperviewEdges() {
    std::shared_ptr<YXView> parent;
    {
        std::lock_guard lock(mutex_);
        pinned_ = true;
        parent = superview_.lock();
    }
    if (parent) setFrame(parent->bounds());
}

bool YXView::isPinnedToSuperviewEdges() const {
    std::lock_guard lock(mutex_);
    return pinned_;
}

YXRect YXView::bounds() const {
    std::lock_guard lock(mutex_);
    return {{0, 0}, frame_.size};
}

std::vector<std::shared_ptr<YXView>> YXView::subviews() const {
    std::lock_guard lock(mutex_);
    return subviews_;
}

void YXView::addSubview(const std::shared_ptr<YXView>& view) {
    if (!view || view.get() == this) return;
    // Detaching first keeps a view in one list at a time; adding it again to the same parent moves
    // it to the end.
    view->removeFromSuperview();
    {
        std::lock_guard lock(mutex_);
        subviews_.push_back(view);
    }
    std::lock_guard lock(view->mutex_);
    view->superview_ = weak_from_this();
}

void YXView::removeFromSuperview() {
    std::shared_ptr<YXView> parent;
    {
        std::lock_guard lock(mutex_);
        // The strong reference keeps the parent alive while its list is edited below.
        parent = superview_.lock();
        superview_.reset();
    }
    if (!parent) return;
    std::lock_guard lock(parent->mutex_);
    auto& list = parent->subviews_;
    // This may drop the last owner of the view, so no member may be touched from here on.
    list.erase(
        std::remove_if(list.begin(), list.end(), [this](const auto& v) { return v.get() == this; }),
        list.end());
}

std::shared_ptr<YXView> YXView::superview() const {
    std::lock_guard lock(mutex_);
    return superview_.lock();
}

bool YXView::isHidden() const {
    std::lock_guard lock(mutex_);
    return hidden_;
}

void YXView::setHidden(bool hidden) {
    std::lock_guard lock(mutex_);
    hidden_ = hidden;
}

bool YXView::isUserInteractionEnabled() const {
    std::lock_guard lock(mutex_);
    return userInteraction_;
}

void YXView::setUserInteractionEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    userInteraction_ = enabled;
}

double YXView::cornerRadius() const {
    std::lock_guard lock(mutex_);
    return cornerRadius_;
}

void YXView::setCornerRadius(double radius) {
    std::lock_guard lock(mutex_);
    cornerRadius_ = radius;
}

bool YXView::clipsToBounds() const {
    std::lock_guard lock(mutex_);
    return clips_;
}

void YXView::setClipsToBounds(bool clips) {
    std::lock_guard lock(mutex_);
    clips_ = clips;
}

YXColor YXView::backgroundColor() const {
    std::lock_guard lock(mutex_);
    return background_;
}

void YXView::setBackgroundColor(YXColor color) {
    std::lock_guard lock(mutex_);
    background_ = color;
}

YXContentMode YXView::contentMode() const {
    std::lock_guard lock(mutex_);
    return contentMode_;
}

void YXView::setContentMode(YXContentMode mode) {
    std::lock_guard lock(mutex_);
    contentMode_ = mode;
}

// Requests made before the pass runs collapse into one posted task. The task holds the view
// weakly, so a queued layout neither keeps it alive nor runs after it is gone.
void YXView::setNeedsLayout() {
    {
        std::lock_guard lock(mutex_);
        if (layoutPending_) return;
        layoutPending_ = true;
    }
    yx::platform::RunLoop::main().post([weak = weak_from_this()] {
        if (auto view = weak.lock()) view->layoutIfNeeded();
    });
}

void YXView::layoutIfNeeded() {
    {
        std::lock_guard lock(mutex_);
        if (!layoutPending_) return;
        // Cleared before the pass, so that a setNeedsLayout made during it queues another one. A
        // direct call also turns the task already posted into a no-op.
        layoutPending_ = false;
    }
    layoutSubviews();
}

YXImageView::YXImageView(YXRect frame) : YXView(frame) {
    setContentMode(YXContentMode::ScaleAspectFit);
}

std::string YXImageView::imagePath() const {
    std::lock_guard lock(mutex_);
    return imagePath_;
}

void YXImageView::setImagePath(std::string path) {
    std::lock_guard lock(mutex_);
    imagePath_ = std::move(path);
}
