#pragma once

// Small measurements on screenshots: colours, and how well text stands out
// from what lies behind it (the contrast ratio of the web's accessibility
// guidelines: 1 for none, 21 for black on white).

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <vector>

namespace PixelChecks {

inline double luminance(QRgb pixel)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(pixel)) + 0.7152 * channel(qGreen(pixel)) + 0.0722 * channel(qBlue(pixel));
}

inline bool near(QRgb pixel, const QColor &colour, int tolerance)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance
           && std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// How many pixels of the area have this colour, give or take tolerance per channel.
inline int pixelsNear(const QImage &image, const QRect &area, const QColor &colour, int tolerance)
{
    int count = 0;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

inline std::vector<double> sortedLuminances(const QImage &image, const QRect &area)
{
    std::vector<double> values;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            values.push_back(luminance(image.pixel(x, y)));
    std::sort(values.begin(), values.end());
    return values;
}

inline double medianLuminance(const QImage &image, const QRect &area)
{
    const std::vector<double> values = sortedLuminances(image, area);
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// The contrast between the text of a label and its background: the background
// is the area's median luminance, the text its brightest (or darkest) pixels
// beyond the 98th (2nd) percentile, whichever stands out more.
inline double textContrast(const QImage &image, const QRect &area)
{
    const std::vector<double> values = sortedLuminances(image, area);
    if (values.empty())
        return 1.0;
    const double background = values[values.size() / 2];
    const double bright = values[values.size() * 98 / 100];
    const double dark = values[values.size() * 2 / 100];
    return std::max((bright + 0.05) / (background + 0.05), (background + 0.05) / (dark + 0.05));
}

} // namespace PixelChecks
