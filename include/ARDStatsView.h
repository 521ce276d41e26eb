#pragma once
// The statistics overlay of a call's video view: a label showing the text of
// its ARDStatsBuilder. Hosts feed it reports with setStats().
//
// Threads: setStats() and the layout pass run on the main queue
// (yx::RunLoop::main()); the getters from any thread.

#include <ARDStatsBuilder.h>
#include <YXLabel.h>
#include <YXView.h>

#include <memory>
#include <vector>

class YX_EXPORT ARDStatsView : public YXView {
  public:
    // The view with its label: no line limit, "Roboto" 12, green text shrinking
    // to fit the width down to 0.6, on black at alpha 0.6. `builder` replaces
    // the default one (tests give one with a manual clock).
    static std::shared_ptr<ARDStatsView> initWithFrame(
        YXRect frame, std::unique_ptr<ARDStatsBuilder> builder = nullptr);
    ARDStatsView(YXRect frame, std::unique_ptr<ARDStatsBuilder> builder);

    std::shared_ptr<YXLabel> statsLabel() const { return statsLabel_; }
    ARDStatsBuilder& statsBuilder() { return *statsBuilder_; }

    // Main queue: every report, in order, to the builder, then its text to the label.
    void setStats(const std::vector<ARDStatsReport>& stats);

    // The label's fitting size.
    YXSize sizeThatFits(YXSize size) const;

  protected:
    void layoutSubviews() override;

  private:
    std::shared_ptr<YXLabel> statsLabel_;
    std::unique_ptr<ARDStatsBuilder> statsBuilder_;
};
