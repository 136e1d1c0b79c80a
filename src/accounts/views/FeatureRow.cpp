/*
 * Builds one sign-in feature row: a SymbolTile that paints a coloured rounded square with the
 * named symbol, beside a title over a subtitle. signInFeatures() holds the card's three features,
 * each with a symbol name, two colours and the two texts.
 */
#include "accounts/views/FeatureRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "accounts/views/Artwork.h"
#include "accounts/views/TextStyle.h"

namespace velko {
namespace {

QColor rgb(double r, double g, double b) {
    // Components are fractions from 0 to 1, so rgb(0.4, 0.6, 1.0) is 102, 153, 255 in 8-bit terms.
    return QColor::fromRgbF(r, g, b);
}

// The 50 x 50 rounded tile with the feature's symbol at 22 points in its middle.
class SymbolTile : public QWidget {
public:
    SymbolTile(const FeatureRow::Feature& feature, QWidget* parent)
        : QWidget(parent), feature_(feature) {
        setFixedSize(50, 50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(feature_.backgroundColor);
        painter.drawRoundedRect(rect(), 12, 12);
        // (50 - 22) / 2 = 14 centres the 22-point symbol box in the 50-point tile.
        Artwork::drawSymbol(painter, QRectF(14, 14, 22, 22), feature_.icon, feature_.iconColor);
    }

private:
    // A copy, so the tile does not depend on the caller's Feature outliving it.
    FeatureRow::Feature feature_;
};

}  // namespace

const std::vector<FeatureRow::Feature>& FeatureRow::signInFeatures() {
    // Built once, on the first call, and returned by reference for the rest of the program.
    static const std::vector<Feature> features{
        {"bubble.left.fill", rgb(0.4, 0.6, 1.0), rgb(0.9, 0.95, 1.0), "Smart meeting insights",
         "Transcription and real-time analysis"},
        {"bolt.fill", rgb(0.2, 0.8, 0.4), rgb(0.9, 1.0, 0.9), "Lead every conversation",
         "Never miss the right moment to speak"},
        {"chart.bar.fill", rgb(0.7, 0.4, 1.0), rgb(0.95, 0.9, 1.0), "Remembers context",
         "Never lose track of past conversations"},
    };
    return features;
}

FeatureRow::FeatureRow(const Feature& feature, QWidget* parent) : QWidget(parent) {
    setObjectName("featureRow");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(15);
    row->addWidget(new SymbolTile(feature, this), 0, Qt::AlignVCenter);

    auto* text = new QVBoxLayout();
    text->setSpacing(4);
    text->addWidget(TextStyle::label(feature.title, 16, QFont::DemiBold, Qt::black, this));
    text->addWidget(TextStyle::label(feature.subtitle, 14, QFont::Normal, TextStyle::gray(), this));
    row->addLayout(text);
    // The trailing stretch keeps the tile and the text packed to the left however wide the row is.
    row->addStretch(1);
}

}  // namespace velko
