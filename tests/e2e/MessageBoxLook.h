#pragma once

// What a player sees of a message box on the screen: its push buttons, found
// by their frames on the box's even background, and whether it stands at all.

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>

#include <algorithm>
#include <cstdlib>

namespace MessageBoxLook {

// A pixel of a button's frame: clearly apart from the box's background.
inline bool isFrame(QRgb pixel, QRgb background)
{
    const int distance = std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background))
                         + std::abs(qBlue(pixel) - qBlue(background));
    return distance > 90;
}

// The buttons of a box, left to right: rectangles in its lower half whose top
// and bottom edges are long runs of frame pixels joined by frame columns. The
// text above them has no such runs.
inline QList<QRect> buttonsIn(const QImage &box)
{
    QList<QRect> buttons;
    if (box.width() < 60 || box.height() < 30)
        return buttons;
    const QRgb background = box.pixel(box.width() - 3, 3);
    struct Run
    {
        int y, left, right;
    };
    QList<Run> runs;
    for (int y = box.height() / 2; y < box.height() - 1; ++y) {
        int x = 0;
        while (x < box.width()) {
            if (!isFrame(box.pixel(x, y), background)) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < box.width() && isFrame(box.pixel(x, y), background))
                ++x;
            if (x - left >= 40 && x - left <= box.width() * 2 / 3)
                runs.append({y, left, x - 1});
        }
    }
    const auto frameColumn = [&](int x, int top, int bottom) {
        int frame = 0;
        for (int y = top; y <= bottom; ++y)
            frame += isFrame(box.pixel(x, y), background) ? 1 : 0;
        return frame * 10 >= (bottom - top + 1) * 8;
    };
    for (int i = 0; i < runs.size(); ++i) {
        for (int j = i + 1; j < runs.size(); ++j) {
            const Run &top = runs[i];
            const Run &bottom = runs[j];
            const int height = bottom.y - top.y;
            if (height < 15 || height > 60 || std::abs(top.left - bottom.left) > 3
                || std::abs(top.right - bottom.right) > 3)
                continue;
            // The sides stand a little outside the edges' runs where the corners are rounded.
            const auto side = [&](int from, int step) {
                for (int x = from; x != from + 6 * step; x += step)
                    if (x >= 0 && x < box.width() && frameColumn(x, top.y + 3, bottom.y - 3))
                        return x;
                return -1;
            };
            const int left = side(std::max(top.left, bottom.left) + 1, -1);
            const int right = side(std::min(top.right, bottom.right) - 1, 1);
            if (left < 0 || right < 0)
                continue;
            const QRect found(QPoint(left, top.y), QPoint(right, bottom.y));
            const bool known = std::any_of(buttons.begin(), buttons.end(),
                                           [&found](const QRect &button) { return button.intersects(found); });
            if (!known)
                buttons.append(found);
        }
    }
    std::sort(buttons.begin(), buttons.end(), [](const QRect &a, const QRect &b) { return a.left() < b.left(); });
    return buttons;
}

} // namespace MessageBoxLook
