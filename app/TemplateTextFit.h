// app/TemplateTextFit.h - a dialog template's rectangles made room for their texts.
//
// A template places its controls for the font it names. Where the system
// stands in another font, a text may need more width than its control has.
// Such a control grows to the right to the width its text needs, and what
// follows it in its row within the same group frame moves right as far as it
// must to keep the space the template left between them (no more than a
// given gap of it). A frame grows to keep its contents inside it, moving what
// follows the frame in its row, and the dialog grows last. Nothing moves up
// or down, and where every text fits every rectangle stays as it is.
//
// Plain pixels and no toolkit, so that each UI program measures the texts in
// its own font and moves its own controls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

// A rectangle in pixels of the dialog's client area.
struct TemplateRect {
    int left = 0, top = 0, width = 0, height = 0;

    [[nodiscard]] int right() const { return left + width; }
    [[nodiscard]] int bottom() const { return top + height; }
    bool operator==(const TemplateRect&) const = default;
};

struct TemplateControl {
    TemplateRect place; // as the template puts it
    int neededWidth = 0; // the control's width that shows its text whole; 0 for none
    bool frame = false; // a group box: the controls within its rectangle are its contents
};

struct FittedTemplate {
    std::vector<TemplateRect> places; // one for each control, in the order given
    int dialogWidth = 0;
};

// controls in pixels of a dialog dialogWidth pixels wide. A grown control
// keeps the space the template leaves before the next control in its row, or
// before its frame's or the dialog's edge, up to gapPixels of it, less the
// pixel that rounding each edge on its own may have added. Frames that the
// template stacks in one column keep one width.
[[nodiscard]] inline FittedTemplate FitTemplateToTexts(
    const std::vector<TemplateControl>& controls, int dialogWidth, int gapPixels)
{
    constexpr std::size_t DIALOG = static_cast<std::size_t>(-1);
    const std::size_t count = controls.size();
    const auto area = [](const TemplateRect& rect) { return rect.width * rect.height; };
    const auto within = [](const TemplateRect& inner, const TemplateRect& outer) {
        return inner.left >= outer.left && inner.top >= outer.top && inner.right() <= outer.right()
            && inner.bottom() <= outer.bottom();
    };

    // Each control belongs to the smallest frame around it, or to the dialog.
    std::vector<std::size_t> container(count, DIALOG);
    for (std::size_t index = 0; index < count; ++index)
        for (std::size_t frame = 0; frame < count; ++frame) {
            const TemplateRect& place = controls[frame].place;
            const std::size_t current = container[index];
            // A frame never holds another one of its own size, which would hold it in turn.
            const bool larger = !controls[index].frame || area(place) > area(controls[index].place);
            if (frame != index && controls[frame].frame && larger && within(controls[index].place, place)
                && (current == DIALOG || area(place) < area(controls[current].place)))
                container[index] = frame;
        }

    std::vector<int> width(count);
    for (std::size_t index = 0; index < count; ++index)
        width[index] = std::max(controls[index].place.width, controls[index].neededWidth);
    // How far each control moves right within its container.
    std::vector<int> shift(count, 0);

    // Moves the contents of one container along their rows; returns the
    // width the container needs around them.
    const auto keptSpace
        = [gapPixels](int templateSpace) { return std::max(0, std::min(templateSpace - 1, gapPixels)); };
    const auto fitContents = [&](std::size_t owner, const TemplateRect& ownerPlace) {
        std::vector<std::size_t> contents;
        for (std::size_t index = 0; index < count; ++index)
            if (container[index] == owner)
                contents.push_back(index);
        std::stable_sort(contents.begin(), contents.end(),
            [&](std::size_t a, std::size_t b) { return controls[a].place.left < controls[b].place.left; });
        for (const std::size_t frame : contents)
            for (const std::size_t other : contents) {
                const TemplateRect& place = controls[frame].place;
                const TemplateRect& otherPlace = controls[other].place;
                if (controls[frame].frame && controls[other].frame && place.left == otherPlace.left
                    && place.right() == otherPlace.right())
                    width[frame] = std::max(width[frame], width[other]);
            }
        int neededRight = ownerPlace.right();
        for (auto current = contents.begin(); current != contents.end(); ++current) {
            const TemplateRect& place = controls[*current].place;
            for (auto earlier = contents.begin(); earlier != current; ++earlier) {
                const TemplateRect& before = controls[*earlier].place;
                const bool sameRow = before.top < place.bottom() && place.top < before.bottom();
                if (!sameRow || before.right() > place.left)
                    continue;
                const int beforeRight = before.left + shift[*earlier] + width[*earlier];
                const int space = keptSpace(place.left - before.right());
                shift[*current] = std::max(shift[*current], beforeRight + space - place.left);
            }
            const int right = place.left + shift[*current] + width[*current];
            neededRight = std::max(neededRight, right + keptSpace(ownerPlace.right() - place.right()));
        }
        return neededRight - ownerPlace.left;
    };

    // Inner frames first, so that a frame's width is known before its own
    // container's rows are laid out.
    std::vector<std::size_t> frames;
    for (std::size_t index = 0; index < count; ++index)
        if (controls[index].frame)
            frames.push_back(index);
    std::stable_sort(frames.begin(), frames.end(),
        [&](std::size_t a, std::size_t b) { return area(controls[a].place) < area(controls[b].place); });
    for (const std::size_t frame : frames)
        width[frame] = fitContents(frame, controls[frame].place);

    FittedTemplate fitted;
    fitted.dialogWidth = fitContents(DIALOG, TemplateRect { 0, 0, dialogWidth, 0 });
    // A frame that moves takes its contents along.
    const std::function<int(std::size_t)> totalShift = [&](std::size_t index) {
        return shift[index] + (container[index] == DIALOG ? 0 : totalShift(container[index]));
    };
    for (std::size_t index = 0; index < count; ++index) {
        TemplateRect place = controls[index].place;
        place.left += totalShift(index);
        place.width = width[index];
        fitted.places.push_back(place);
    }
    return fitted;
}
