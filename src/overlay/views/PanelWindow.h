#pragma once

#include <QPointer>
#include <QPropertyAnimation>
#include <QWidget>
#include <memory>

#include "overlay/OverlayPanel.h"

namespace velko {

class ScreenGeometry;

// A floating panel on X11: a frameless Qt tool window above the others, on every desktop, shown
// without activating the application and never taking focus unless the overlay is made
// interactive. Its content view fills it.
class PanelWindow final : public OverlayPanel {
public:
    // `content` may be null: the panel then has no content, which its creator treats as a
    // failure.
    PanelWindow(PanelKind kind, std::unique_ptr<QWidget> content);
    ~PanelWindow() override;

    bool hasContent() const override { return hasContent_; }
    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    bool isVisible() const override;
    void orderFront() override;
    void orderOut() override;
    void close() override;
    double alpha() const override;
    void setAlpha(double alpha) override;
    void animateAlpha(double alpha, double seconds) override;
    void setLevel(Level level) override;
    void setIgnoresMouseEvents(bool ignores) override;
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setAllowsKeyInput(bool allows) override;
    bool allowsKeyInput() const override { return allowsKeyInput_; }
    bool isKey() const override;
    void makeKey() override;
    void resignKey() override;
    void setVisibleInScreenCapture(bool visible) override { capturable_ = visible; }
    bool visibleInScreenCapture() const override { return capturable_; }
    void setOpaque(bool opaque) override;

    QWidget* window() const { return window_.data(); }

private:
    void updateInputShape();

    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
    QPointer<QObject> shapeWatcher_;
    QPointer<QPropertyAnimation> fade_;
    bool hasContent_ = false;
    bool ignoresMouse_ = false;
    bool allowsKeyInput_ = false;
    bool capturable_ = true;
};

}  // namespace velko
