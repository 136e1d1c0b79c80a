#pragma once

#include <QWidget>

#include "panel/TranscriptPage.h"
#include "platform/Subscription.h"

class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace velko {

class PaintedButton;

// The transcript page of the smart panel: Back, the title and the count, then the copied
// segments (who, when, what) in a scrolling list, or its loading or empty state. Follows the
// page model, new speech included: it opens at the newest row and keeps it in sight until the
// user scrolls up. Main thread.
class TranscriptPageView final : public QWidget {
public:
    TranscriptPageView(TranscriptPage& page, QWidget* parent = nullptr);

    // What the page shows, for tests.
    QString countText() const;
    PaintedButton* backButton() const { return back_; }
    // Each row's speaker, time and text, in list order.
    struct Row {
        QString speaker;
        QString time;
        QString text;
    };
    std::vector<Row> rows() const;
    bool showsEmptyState() const;
    bool showsLoadingState() const;

private:
    class NewestInSight;

    QWidget* makeHeader();
    QWidget* makeLoadingView();
    QWidget* makeEmptyView();
    QWidget* makeRow(const SpeakerTranscriptSegment& segment);
    void refresh();

    TranscriptPage& page_;
    PaintedButton* back_ = nullptr;
    QLabel* count_ = nullptr;
    QStackedLayout* content_ = nullptr;
    QWidget* loading_ = nullptr;
    QWidget* empty_ = nullptr;
    QScrollArea* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    NewestInSight* newest_ = nullptr;
    std::vector<Row> shownRows_;
    Subscription loadingSubscription_;
    Subscription shownSubscription_;
    Subscription followSubscription_;
};

}  // namespace velko
