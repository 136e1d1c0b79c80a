#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "insight/Coaching.h"
#include "model/TipModel.h"
#include "platform/NotificationCenter.h"

class QLabel;

namespace velko {

class PaintedButton;

// The side panel with the answer to a clicked action, 380 x 300 whatever the answer: it waits,
// shows that the answer is being worked out when its action starts, and shows the answer (or the
// fixed coaching text that stands in for one) as plain text, scrolling when long. It learns of
// both from the bus; the close button hands back to whoever placed it. Main thread.
class ActionResponsePanel final : public QWidget {
public:
    enum class State { waiting, generating, answered };

    static constexpr QSize panelSize{380, 300};

    ActionResponsePanel(ContextualAction action, NotificationCenter& notifications, MainLoop& loop,
                        std::function<void()> close, QWidget* parent = nullptr);

    // Another action selected while the panel stays shown: its header follows, its state stays.
    void setAction(ContextualAction action);
    const ContextualAction& action() const { return action_; }

    State state() const;
    bool isGeneratingResponse() const { return isGeneratingResponse_; }
    const std::string& actionResponse() const { return actionResponse_; }
    const std::optional<TipModel>& actionTip() const { return actionTip_; }

    // What the panel shows, for tests.
    QString headerLine() const;
    QString footerText() const;
    QLabel* answerLabel() const { return answer_; }
    PaintedButton* closeButton() const { return close_; }

private:
    QWidget* makeHeader();
    QWidget* makeContent();
    QWidget* makeFooter();
    void handleExecutionStarted(const ContextualAction& started);
    void handleResponseGenerated(const TipModel& tip);
    void refresh();

    ContextualAction action_;
    std::function<void()> closePanel_;
    std::string actionResponse_;
    bool isGeneratingResponse_ = false;
    std::optional<TipModel> actionTip_;

    QLabel* actionLine_ = nullptr;
    PaintedButton* close_ = nullptr;
    QWidget* generating_ = nullptr;
    QLabel* answer_ = nullptr;
    QLabel* waiting_ = nullptr;
    QLabel* footer_ = nullptr;
    ObserverToken startedObserver_;
    ObserverToken responseObserver_;
};

}  // namespace velko
