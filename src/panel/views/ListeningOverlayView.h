#pragma once

#include <QWidget>

#include "panel/ListeningOverlay.h"
#include "platform/Subscription.h"

class QLabel;

namespace velko {

// The voice-question card, 420 x 140 on glass: the listening time, the question waiting to be
// sent (or that input is being processed) and how to send it. Counting and listening run while
// the card is shown. Main thread.
class ListeningOverlayView final : public QWidget {
public:
    static constexpr QSize cardSize{420, 140};

    ListeningOverlayView(ListeningOverlay& overlay, QWidget* parent = nullptr);

    QString durationText() const;
    QString bodyText() const;
    QString hintText() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    ListeningOverlay& overlay_;
    QLabel* duration_ = nullptr;
    QWidget* processing_ = nullptr;
    QLabel* question_ = nullptr;
    QLabel* hint_ = nullptr;
    std::vector<Subscription> subscriptions_;
};

}  // namespace velko
