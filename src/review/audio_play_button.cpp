/*
 * Draws a small button whose look follows a playback service. A click only calls the service's
 * play(). When the service emits stateChanged, refresh() reads its state back into the symbol,
 * spinner, tooltip and accessible name and asks for a repaint. paintEvent() then draws the symbol,
 * or leaves the area to the spinner child.
 */
#include "review/audio_play_button.h"

#include "model/transcript.h"
#include "review/audio_playback_service.h"
#include "shell/qx_icons.h"
#include "shell/qx_spinner.h"
#include "shell/qx_theme.h"

#include <QPainter>

namespace quorix {

namespace {

// A marker rather than an icon: paintEvent() compares against it and draws nothing.
const QString kSpinner = QStringLiteral("spinner");

QxColor symbolColor(const QString& symbol) {
    if (symbol == QLatin1String("speaker.slash")) return QxColor::textTertiary;
    if (symbol == QLatin1String("stop.fill")) return QxColor::accent;
    return QxColor::textSecondary;
}

}  // namespace

AudioPlayButton::AudioPlayButton(std::shared_ptr<Transcript> transcript, AudioPlaybackService* service, QWidget* parent)
    : QAbstractButton(parent), transcript_(std::move(transcript)), service_(service),
      spinner_(new QxSpinner(kSpinnerSize, this)) {
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    spinner_->move((kSize - kSpinnerSize) / 2, (kSize - kSpinnerSize) / 2);
    // play() also serves as stop and cancel when this transcript is already playing or being
    // prepared, so one connection covers all clicks.
    connect(this, &QAbstractButton::clicked, this, [this] { service_->play(transcript_); });
    connect(service_, &AudioPlaybackService::stateChanged, this, &AudioPlayButton::refresh);
    // The color is looked up at paint time, so a theme change needs a repaint but no refresh().
    connect(QxTheme::shared(), &QxTheme::appearanceChanged, this, qOverload<>(&QWidget::update));
    // The service may already be busy with this transcript when the button is created.
    refresh();
}

void AudioPlayButton::refresh() {
    const QUuid id = transcript_->id();
    const bool playing = service_->isPlaying(id);
    const bool preparing = service_->preparingTranscriptID() == id;
    const bool unavailable = service_->unavailableTranscriptID() == id;

    if (preparing) {
        symbol_ = kSpinner;
    } else if (unavailable) {
        symbol_ = QStringLiteral("speaker.slash");
    } else if (playing) {
        symbol_ = QStringLiteral("stop.fill");
    } else {
        symbol_ = QStringLiteral("play.fill");
    }
    spinner_->setVisible(preparing);
    // The button takes no clicks until the service drops its unavailable mark, which brings
    // another refresh().
    setEnabled(!unavailable);

    // The unavailable state is told before the preparing one.
    QString tip;
    QString name;
    if (unavailable) {
        tip = name = service_->unavailableMessage();
    } else if (preparing) {
        tip = name = QStringLiteral("Cancel audio preparation");
    } else if (playing) {
        // A message from the service replaces the tooltip only; the accessible name still tells
        // what a click does.
        tip = service_->playbackMessage().value_or(QStringLiteral("Stop playback"));
        name = QStringLiteral("Stop audio playback");
    } else {
        tip = QStringLiteral("Play audio");
        name = QStringLiteral("Play transcript audio");
    }
    setToolTip(tip);
    setAccessibleName(name);
    update();
}

void AudioPlayButton::paintEvent(QPaintEvent*) {
    if (symbol_ == kSpinner) {
        return;
    }
    QPainter painter(this);
    const QPixmap pixmap = QxIcons::pixmap(symbol_, QxTheme::shared()->color(symbolColor(symbol_)), kSymbolSize,
                                           devicePixelRatioF());
    // Integer division: 24 - 11 leaves 13, so the symbol starts at 6 with 7 to spare on the far
    // side.
    painter.drawPixmap((kSize - kSymbolSize) / 2, (kSize - kSymbolSize) / 2, pixmap);
}

}  // namespace quorix
