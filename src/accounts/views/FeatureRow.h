#pragma once

#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

namespace velko {

// One feature of the sign-in card: a coloured tile with a symbol, a title and a subtitle.
class FeatureRow : public QWidget {
public:
    struct Feature {
        std::string icon;  // a symbol name Artwork draws
        QColor iconColor;
        QColor backgroundColor;
        std::string title;
        std::string subtitle;
    };

    explicit FeatureRow(const Feature& feature, QWidget* parent = nullptr);

    // The card's three features, in order.
    static const std::vector<Feature>& signInFeatures();
};

}  // namespace velko
