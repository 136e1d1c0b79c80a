#pragma once

#include <QWidget>

#include "accounts/AuthenticationManager.h"
#include "accounts/AuthenticationStateManager.h"
#include "platform/Subscription.h"
#include "platform/UrlOpener.h"

class QPushButton;

namespace velko {

// The sign-in window's content: a fixed 520 x 680 welcome card with the logo, a greeting, three
// features, the two sign-in buttons and a footer. The buttons start the browser sign-in; the
// card itself never changes with the state (it only repaints).
class AuthenticationView : public QWidget {
public:
    static constexpr int cardWidth = 520;
    static constexpr int cardHeight = 680;

    AuthenticationView(const AuthenticationStateManager& state, AuthenticationManager& manager,
                       UrlOpener& opener, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* greeting();
    QWidget* features();
    QWidget* signInButtons(AuthenticationManager& manager);
    QWidget* footer(const std::string& featuresPage, UrlOpener& opener);
    QPushButton* signInButton(const char* objectName, const QPixmap& icon, int iconSize,
                              const char* text, const QString& style);

    Subscription stateChanges_;
};

}  // namespace velko
