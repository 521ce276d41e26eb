#pragma once
// A text label of the headless view tree: the host draws its text in the
// named font and colour. Thread-safe like every view.

#include <YXView.h>

#include <string>

class YX_EXPORT YXLabel : public YXView {
  public:
    explicit YXLabel(YXRect frame = {});

    std::string text() const;
    void setText(std::string text);
    std::string fontName() const;
    double fontSize() const;  // points
    void setFont(std::string name, double size);
    YXColor textColor() const;
    void setTextColor(YXColor color);
    int numberOfLines() const;  // 0: as many as the text needs
    void setNumberOfLines(int lines);
    // Whether the host may shrink the text to fit the width, and down to what scale.
    bool adjustsFontSizeToFitWidth() const;
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    double minimumScaleFactor() const;
    void setMinimumScaleFactor(double scale);

    // The size the text needs within `size` (a width of 0 or less: no limit).
    // Without the host's font metrics this is an estimate: every character
    // 0.6 of the font size wide, lines 1.2 of it high, wrapped at the width.
    YXSize sizeThatFits(YXSize size) const;

  private:
    std::string text_;
    std::string fontName_;
    double fontSize_ = 17;
    YXColor textColor_{0, 0, 0, 1};
    int numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
    double minimumScale_ = 0;
};
