#pragma once

#include <QAbstractButton>

#include <memory>

namespace quorix {

class AudioPlaybackService;
class QxSpinner;
class Transcript;

// The 24 × 24 button beside a statement: plays, stops or cancels its audio through the playback
// service and shows the service's state for it (spinner while preparing, "speaker.slash" while it
// has just failed, "stop.fill" while playing, "play.fill" otherwise), with the matching tooltip
// and accessible name. It keeps no state of its own.
class AudioPlayButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kSize = 24;
    static constexpr int kSymbolSize = 11;
    static constexpr int kSpinnerSize = 12;

    AudioPlayButton(std::shared_ptr<Transcript> transcript, AudioPlaybackService* service, QWidget* parent = nullptr);

    // The symbol shown now, or "spinner" while the audio is being prepared.
    QString symbol() const { return symbol_; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::shared_ptr<Transcript> transcript_;
    AudioPlaybackService* service_;
    QxSpinner* spinner_;
    QString symbol_;
};

}  // namespace quorix
