#include "accounts/views/Alerts.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <algorithm>

namespace velko {
namespace {

constexpr int kIconSize = 48;
// Wide enough for a long message to read as a paragraph, not as a column of words.
constexpr int kReadableWidth = 420;

}  // namespace

QIcon Alerts::icon(Kind kind) {
    const bool warning = kind == Kind::warning;
    const QIcon themed = QIcon::fromTheme(warning ? "dialog-warning" : "dialog-information");
    if (!themed.isNull()) return themed;
    return QApplication::style()->standardIcon(warning ? QStyle::SP_MessageBoxWarning
                                                       : QStyle::SP_MessageBoxInformation);
}

void Alerts::show(Kind kind, const QString& title, const QString& message, QWidget* parent) {
    QMessageBox* alert = make(kind, title, message, parent);
    alert->setStandardButtons(QMessageBox::Ok);
    alert->open();
}

void Alerts::confirm(const QString& title, const QString& message, const QString& action,
                     std::function<void(bool)> answer) {
    QMessageBox* alert = make(Kind::warning, title, message, nullptr);
    QPushButton* go = alert->addButton(action, QMessageBox::DestructiveRole);
    alert->addButton(QMessageBox::Cancel);
    // Enter or Escape must not destroy anything: Cancel is the default.
    alert->setDefaultButton(QMessageBox::Cancel);
    // Closing the alert in any way other than its action's button is a no.
    QObject::connect(
        alert, &QMessageBox::finished, alert,
        [alert, go, answer = std::move(answer)](int) { answer(alert->clickedButton() == go); });
    alert->open();
}

QMessageBox* Alerts::make(Kind kind, const QString& title, const QString& message,
                          QWidget* parent) {
    if (current_) current_->close();
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowTitle(title);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(message);
    if (auto* informative = alert->findChild<QLabel*>("qt_msgbox_informativelabel")) {
        informative->setTextFormat(Qt::PlainText);
        // What it says may be meant for copying (an address to open by hand).
        informative->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Qt wraps the message at the width of the title; a short one fits on one line, a long
        // one gets a readable width.
        const int textWidth = informative->fontMetrics().horizontalAdvance(message);
        informative->setMinimumWidth(std::min(textWidth, kReadableWidth));
    }
    alert->setIconPixmap(icon(kind).pixmap(kIconSize, kIconSize));
    alert->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    current_ = alert;
    return alert;
}

}  // namespace velko
