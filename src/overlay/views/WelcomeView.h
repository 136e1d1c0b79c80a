#pragma once

#include <QWidget>
#include <functional>

namespace velko {

// The welcome panel's card: the three main hot keys, a close button and the promise to close by
// itself.
class WelcomeView final : public QWidget {
public:
    explicit WelcomeView(std::function<void()> dismiss, QWidget* parent = nullptr);
};

}  // namespace velko
