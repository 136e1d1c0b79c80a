#pragma once

#include <QColor>
#include <QWidget>

namespace velko {

// A card on the overlay's glass: a translucent dark pane, a wash of the tint colour, a soft light
// in its top-left corner and a fine edge, clipped to rounded corners. Its children lie on it.
class GlassPanel : public QWidget {
public:
    GlassPanel(qreal cornerRadius, QColor tint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const qreal cornerRadius_;
    const QColor tint_;
};

}  // namespace velko
