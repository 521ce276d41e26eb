// The view that shows the statistics overlay's text.

#include <ARDStatsView.h>

// The label is added here and not in the constructor, because only after make_shared returns does
// a shared_ptr own the view.
std::shared_ptr<ARDStatsView> ARDStatsView::initWithFrame(
    YXRect frame, std::unique_ptr<ARDStatsBuilder> builder) {
    auto view = std::make_shared<ARDStatsView>(frame, std::move(builder));
    view->addSubview(view->statsLabel_);
    return view;
}

ARDStatsView::ARDStatsView(YXRect frame, std::unique_ptr<ARDStatsBuilder> builder)
    : YXView(frame),
      statsLabel_(std::make_shared<YXLabel>()),
      statsBuilder_(builder ? std::move(builder) : std::make_unique<ARDStatsBuilder>()) {
    statsLabel_->setNumberOfLines(0);
    statsLabel_->setFont("Roboto", 12);
    statsLabel_->setAdjustsFontSizeToFitWidth(true);
    statsLabel_->setMinimumScaleFactor(0.6);
    statsLabel_->setTextColor({0, 1, 0, 1});
    setBackgroundColor({0, 0, 0, 0.6});
}

// The whole batch is parsed before the text is built, so the label changes once per batch. An
// empty batch still refreshes the text, with a new CPU reading.
void ARDStatsView::setStats(const std::vector<ARDStatsReport>& stats) {
    for (const ARDStatsReport& report : stats) statsBuilder_->parseStatsReport(report);
    statsLabel_->setText(statsBuilder_->statsString());
}

// The label's size is the view's size, with no margin, since layoutSubviews gives the label the
// full bounds.
YXSize ARDStatsView::sizeThatFits(YXSize size) const {
    return statsLabel_->sizeThatFits(size);
}

void ARDStatsView::layoutSubviews() {
    statsLabel_->setFrame(bounds());
}
