#pragma once
// Headless views: the SDK describes what a call's video looks like as a tree of
// these objects (frame, bounds, ordered subviews, hidden, corner radius, ...);
// the host draws the tree with its own toolkit. Coordinates are points, origin
// top left, y growing downwards.
//
// Threads: every getter and setter may be called from any thread (each view
// guards its fields). Layout passes run on the SDK's main queue
// (yx::RunLoop::main()): setNeedsLayout() queues one pass there; a view that is
// gone by then is skipped. No lock is held while a host callback runs.

#include <YXExport.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct YX_EXPORT YXPoint {
    double x = 0;
    double y = 0;
    bool operator==(const YXPoint&) const = default;
};

struct YX_EXPORT YXSize {
    double width = 0;
    double height = 0;
    bool operator==(const YXSize&) const = default;
};

struct YX_EXPORT YXRect {
    YXPoint origin;
    YXSize size;
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool operator==(const YXRect&) const = default;
};

// The largest rectangle of `aspect`'s ratio inside `bounds`, centred in them; the
// bounds themselves when the aspect has no area.
YX_EXPORT YXRect YXRectMakeAspectRatioInsideRect(YXSize aspect, YXRect bounds);

struct YX_EXPORT YXColor {
    double red = 0, green = 0, blue = 0, alpha = 0;  // 0...1; all 0: clear
    bool operator==(const YXColor&) const = default;
};

// How a view's content fills it.
enum class YXContentMode { ScaleAspectFit = 1, ScaleAspectFill = 2 };

class YX_EXPORT YXView : public std::enable_shared_from_this<YXView> {
  public:
    explicit YXView(YXRect frame = {});
    virtual ~YXView();
    YXView(const YXView&) = delete;
    YXView& operator=(const YXView&) = delete;

    YXRect frame() const;
    // A new size also resizes the pinned subviews and requests a layout pass.
    void setFrame(YXRect frame);
    YXRect bounds() const;  // origin (0, 0), the frame's size
    // Keeps this view's frame at its superview's bounds, from now on.
    void pinToSuperviewEdges();
    bool isPinnedToSuperviewEdges() const;

    // Back to front.
    std::vector<std::shared_ptr<YXView>> subviews() const;
    // Puts `view` in front of the others, taking it from its old superview.
    void addSubview(const std::shared_ptr<YXView>& view);
    void removeFromSuperview();
    std::shared_ptr<YXView> superview() const;

    bool isHidden() const;
    void setHidden(bool hidden);
    bool isUserInteractionEnabled() const;
    void setUserInteractionEnabled(bool enabled);
    double cornerRadius() const;
    void setCornerRadius(double radius);
    bool clipsToBounds() const;
    void setClipsToBounds(bool clips);
    YXColor backgroundColor() const;
    void setBackgroundColor(YXColor color);
    YXContentMode contentMode() const;
    void setContentMode(YXContentMode mode);

    // Queues one layout pass on the main queue (passes requested before it runs
    // are merged into it).
    void setNeedsLayout();
    // Main queue: runs a requested pass now.
    void layoutIfNeeded();

  protected:
    // Main queue: places the subviews. The default does nothing.
    virtual void layoutSubviews() {}

    mutable std::mutex mutex_;  // guards the fields of this view (and of subclasses that say so)

  private:
    YXRect frame_;
    std::vector<std::shared_ptr<YXView>> subviews_;
    std::weak_ptr<YXView> superview_;
    bool hidden_ = false;
    bool userInteraction_ = true;
    double cornerRadius_ = 0;
    bool clips_ = false;
    YXColor background_;
    YXContentMode contentMode_ = YXContentMode::ScaleAspectFill;
    bool layoutPending_ = false;
    bool pinned_ = false;
};

// An image from a file, shown with aspect fit.
class YX_EXPORT YXImageView : public YXView {
  public:
    explicit YXImageView(YXRect frame = {});
    std::string imagePath() const;
    void setImagePath(std::string path);

  private:
    std::string imagePath_;
};
