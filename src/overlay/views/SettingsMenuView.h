#pragma once

#include <QWidget>
#include <functional>

namespace velko {

// The settings menu panel's card. Its switches belong to the application shell; until they come,
// it offers the close control.
class SettingsMenuView final : public QWidget {
public:
    explicit SettingsMenuView(std::function<void()> close, QWidget* parent = nullptr);
};

}  // namespace velko
