#pragma once

#include <functional>
#include <string_view>

#include <QWidget>

#include "model/PermissionType.h"
#include "permissions/PermissionSetupCoordinator.h"
#include "permissions/views/GlassPanel.h"
#include "platform/Subscription.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace velko {

// The permission card: the permission's icon and title, the walk's message in a scroll area of
// at most 150 high, and the buttons the walk offers, which call back into it. Rebuilt from the
// walk's published state at every change; it shows itself only while the walk shows a card for a
// permission. 460 wide, on blue glass.
class PermissionPromptCard : public GlassPanel {
public:
    static constexpr int cardWidth = 460;
    static constexpr int messageMaxHeight = 150;

    explicit PermissionPromptCard(PermissionSetupCoordinator& coordinator,
                                  QWidget* parent = nullptr);

    // The card's title text and symbol for a permission.
    static std::string_view title(PermissionType type);
    static std::string_view icon(PermissionType type);

private:
    void rebuild();
    QWidget* header();
    QScrollArea* messageArea();
    QWidget* buttonColumn();
    QPushButton* button(const char* objectName, const char* text, QFont::Weight weight,
                        const char* symbol, const QColor& background, const char* line,
                        std::function<void()> action);

    PermissionSetupCoordinator& coordinator_;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* message_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QPushButton* proceed_ = nullptr;
    QPushButton* settings_ = nullptr;
    QPushButton* retry_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

// The welcome card: the symbol and "Welcome to Velko!", and what Velko does with its hot keys.
// 480 wide, on blue glass.
class WelcomeMessageCard : public GlassPanel {
public:
    static constexpr int cardWidth = 480;
    explicit WelcomeMessageCard(QWidget* parent = nullptr);
};

}  // namespace velko
