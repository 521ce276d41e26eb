// A headless label: a view holding a text.

#include <YXLabel.h>

#include <algorithm>
#include <cmath>
#include <sstream>

// Holds a label's text, font, colour and line settings behind one mutex, and estimates the room
// the text needs without a real font. Each getter returns a copy and each setter replaces its
// values under the lock. sizeThatFits() takes a snapshot of the text, font size and line limit,
// then measures with fixed ratios of the font size; the font name, the fitting flag and the
// minimum scale play no part in it.
YXLabel::YXLabel(YXRect frame) : YXView(frame) {}

std::string YXLabel::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void YXLabel::setText(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::string YXLabel::fontName() const {
    std::lock_guard lock(mutex_);
    return fontName_;
}

double YXLabel::fontSize() const {
    std::lock_guard lock(mutex_);
    return fontSize_;
}

void YXLabel::setFont(std::string name, double size) {
    std::lock_guard lock(mutex_);
    fontName_ = std::move(name);
    fontSize_ = size;
}

YXColor YXLabel::textColor() const {
    std::lock_guard lock(mutex_);
    return textColor_;
}

void YXLabel::setTextColor(YXColor color) {
    std::lock_guard lock(mutex_);
    textColor_ = color;
}

int YXLabel::numberOfLines() const {
    std::lock_guard lock(mutex_);
    return numberOfLines_;
}

void YXLabel::setNumberOfLines(int lines) {
    std::lock_guard lock(mutex_);
    numberOfLines_ = lines;
}

bool YXLabel::adjustsFontSizeToFitWidth() const {
    std::lock_guard lock(mutex_);
    return adjustsFontSize_;
}

void YXLabel::setAdjustsFontSizeToFitWidth(bool adjusts) {
    std::lock_guard lock(mutex_);
    adjustsFontSize_ = adjusts;
}

double YXLabel::minimumScaleFactor() const {
    std::lock_guard lock(mutex_);
    return minimumScale_;
}

void YXLabel::setMinimumScaleFactor(double scale) {
    std::lock_guard lock(mutex_);
    minimumScale_ = scale;
}

YXSize YXLabel::sizeThatFits(YXSize size) const {
    std::string text;
    double fontSize;
    int maxLines;
    {
        std::lock_guard lock(mutex_);
        text = text_;
        fontSize = fontSize_;
        maxLines = numberOfLines_;
    }
    if (text.empty() || fontSize <= 0) return {0, 0};
    const double charWidth = fontSize * 0.6, lineHeight = fontSize * 1.2;
    // Zero stands for no wrapping, used when no positive width is given. A width below one
    // character still gives 1, which keeps the division below valid. The given height is not used.
    const std::size_t perLine =
        size.width > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(size.width / charWidth))
                       : 0;
    std::size_t lines = 0, widest = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::size_t n = line.size();
        if (perLine && n > perLine) {
            // Rounds up: at font size 10 a character is 6 wide, so a width of 60 holds 10, and 25
            // characters take (25 + 9) / 10 = 3 lines, giving 60 by 36.
            lines += (n + perLine - 1) / perLine;
            widest = perLine;
        } else {
            lines += 1;
            widest = std::max(widest, n);
        }
    }
    // A limit of zero or less means no limit. Cutting lines lowers the height only; the width
    // still counts the lines cut off.
    if (maxLines > 0) lines = std::min(lines, static_cast<std::size_t>(maxLines));
    return {static_cast<double>(widest) * charWidth, static_cast<double>(lines) * lineHeight};
}
