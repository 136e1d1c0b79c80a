#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <functional>

#include "accounts/AuthenticationState.h"
#include "overlay/OverlayWindowManager.h"
#include "overlay/views/GlassWidgets.h"
#include "platform/Published.h"
#include "platform/UserDefaults.h"

namespace velko {

// One switch of the settings menu: a state icon, a label and the switch. Its look (symbol,
// colour, label) follows the switch.
class MenuSwitchRow final : public QWidget {
public:
    struct Look {
        icons::Symbol symbol;
        const char* color;  // hexadecimal
        QString label;
    };
    using LookOf = std::function<Look(bool on)>;

    MenuSwitchRow(LookOf look, const char* tint, QWidget* parent);

    bool isOn() const;
    // Moves the switch; the change handler runs only when the position changes.
    void setOn(bool on);
    // Called with the new position after each change, not for the first one.
    void onChange(std::function<void(bool)> handler);

    QAbstractButton& toggle() const { return *toggle_; }
    icons::Symbol stateSymbol() const { return icon_->symbol(); }
    QColor stateColor() const { return icon_->color(); }
    QString label() const { return label_->text(); }

private:
    void showLook();

    LookOf look_;
    QAbstractButton* toggle_ = nullptr;
    SymbolView* icon_ = nullptr;
    QLabel* label_ = nullptr;
    std::function<void(bool)> handler_;
};

// The settings menu panel's card: the keyboard shortcuts, whether the panels stay visible to
// screen sharing, whether the welcome message shows, the AI mode, and the account with Log Out
// and Quit. It keeps its own copy of its three settings, read when it is built (the sharing
// choice again each time it comes on screen), and writes each change straight to the settings.
// Main thread only.
class SettingsMenuView final : public QWidget {
public:
    struct Dependencies {
        UserDefaults& defaults;
        OverlayWindowManager& windows;
        const Published<AuthenticationState>& authState;
        std::function<void()> signOut;  // nothing happens without one
        // The application's orderly shut-down; without one, Qt's loop ends at once.
        std::function<void()> quit;
    };

    explicit SettingsMenuView(Dependencies dependencies, QWidget* parent = nullptr);

    MenuSwitchRow& screenSharingSwitch() const { return *screenSharing_; }
    MenuSwitchRow& welcomeMessageSwitch() const { return *welcomeMessage_; }
    MenuSwitchRow& aiModeSwitch() const { return *aiMode_; }
    QAbstractButton& closeButton() const { return *close_; }
    QAbstractButton& logOutButton() const { return *logOut_; }
    QAbstractButton& quitButton() const { return *quit_; }
    QString accountText() const { return account_->text(); }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeHeader(QWidget* card);
    QWidget* makeShortcuts(QWidget* card);
    MenuSwitchRow* storedSwitch(const char* key, MenuSwitchRow::LookOf look,
                                std::function<void(bool)> andThen, QWidget* parent);
    QWidget* makeDisplaySection(QWidget* card);
    QWidget* makeAIModeSection(QWidget* card);
    QWidget* makeAccountSection(QWidget* card);

    Dependencies deps_;
    GlassCard* card_ = nullptr;
    MenuSwitchRow* screenSharing_ = nullptr;
    MenuSwitchRow* welcomeMessage_ = nullptr;
    MenuSwitchRow* aiMode_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QAbstractButton* logOut_ = nullptr;
    QAbstractButton* quit_ = nullptr;
    QLabel* account_ = nullptr;
    Subscription authChanges_;
};

}  // namespace velko
