#pragma once

#include <QWidget>
#include <functional>

#include "platform/Subscription.h"
#include "screen/SpotlightSearchModel.h"

class QAbstractButton;
class QLineEdit;

namespace velko {

// The "Ask about your screen" panel: one 720 x 50 glass search bar with the question field, the
// Search and Smart toggles and the Submit button. It shows no answer: a submission hands over to
// the smart panel, and the answer comes there as a tip. Answers arriving after the panel has
// gone reach only the pipeline, never this view.
class SpotlightSearchView final : public QWidget {
public:
    SpotlightSearchView(MainLoop& loop, SpotlightQuestionPipeline& pipeline, bool smartMode,
                        QWidget* parent = nullptr);

    SpotlightSearchModel& model() { return model_; }
    QLineEdit* field() const { return field_; }
    QAbstractButton* searchToggle() const { return searchToggle_; }
    QAbstractButton* smartToggle() const { return smartToggle_; }
    QAbstractButton* submitButton() const { return submit_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();

    SpotlightSearchModel model_;
    QLineEdit* field_ = nullptr;
    QAbstractButton* searchToggle_ = nullptr;
    QAbstractButton* smartToggle_ = nullptr;
    QAbstractButton* submit_ = nullptr;
    Subscription changed_;
};

// What the overlay calls to make a fresh panel at each opening.
std::function<QWidget*(bool smartMode, QWidget* parent)> spotlightSearchPanels(
    MainLoop& loop, SpotlightQuestionPipeline& pipeline);

}  // namespace velko
