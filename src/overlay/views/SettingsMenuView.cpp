#include "overlay/views/SettingsMenuView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "overlay/views/GlassStyle.h"
#include "overlay/views/GlassWidgets.h"

namespace velko {

SettingsMenuView::SettingsMenuView(std::function<void()> close, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    auto* card = new GlassCard(14, glass::blue(), this);
    outer->addWidget(card);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("Velko", card);
    title->setFont(glass::font(14, QFont::DemiBold));
    title->setStyleSheet("color: white; background: transparent;");
    header->addWidget(title);
    header->addStretch();
    auto* closeButton = makeCloseButton(card, std::move(close));
    header->addWidget(closeButton);
    column->addLayout(header);
    column->addStretch();
}

}  // namespace velko
