#pragma once

#include "digests/digest_calendar.h"
#include "intelligence/digest_service.h"
#include "model/digest_kind.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace quorix {

class Digest;
class Meeting;
class ModelContext;
class QxButton;
class QxLabel;
class ShellBanner;

// The Digests page: pick a day or a week, see its stored digest (themes, decisions, open action
// items, people; "Stale" when its meetings changed since), and generate, refresh or regenerate
// it. It never writes to the store: what qualifies, generating and saving belong to DigestService.
// The page reloads when it is shown, when the range changes, and 0.5 s after the last of a run of
// store saves (tick(), on the shared Clock). Main thread.
class DigestView : public QWidget {
    Q_OBJECT
public:
    // Which content the page shows, in the order the page decides it.
    enum class Content { generating, loading, emptyRange, digest, notYetGenerated };

    DigestView(std::shared_ptr<ModelContext> context, DigestService* service,
               DigestCalendar calendar = DigestCalendar::system(), QWidget* parent = nullptr);
    ~DigestView() override;

    DigestKind kind() const { return kind_; }
    void setKind(DigestKind kind);
    QDateTime anchorDate() const { return anchorDate_; }
    DateRange selectedRange() const { return calendar_.range(kind_, anchorDate_); }
    bool isAtCurrentPeriod() const;
    // Moves the anchor one day or week back (-1) or forward (+1).
    void shiftAnchor(int by);

    Content content() const;
    bool isStale() const { return isStale_; }
    const std::shared_ptr<Digest>& currentDigest() const { return currentDigest_; }
    const std::vector<std::shared_ptr<Meeting>>& eligibleMeetings() const { return eligibleMeetings_; }

    // Recomputes everything shown for the selected range; only the newest reload reaches the page.
    void reloadMeetings(bool showLoading);
    // The generate button's action.
    void generate();
    // Runs a reload that a store save asked for, once 0.5 s have passed since the last save; a
    // page not shown then reloads when it is shown again instead.
    void tick();

    QxButton* generateButton() const { return generate_; }
    QAbstractButton* dayButton() const;
    QAbstractButton* weekButton() const;
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    QString rangeLabel() const;
    ShellBanner* errorBanner() const { return errorBanner_; }
    QWidget* contentArea() const { return content_; }

    static constexpr int saveRefreshDelayMs = 500;

signals:
    // A reload wrote its results to the page.
    void reloaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> runReload(int generation, DateRange range, CancellationFlag cancel);
    QCoro::Task<> runGenerate();
    void scheduleSaveRefresh();
    void cancelTasks();
    void failLoading(const QString& reason);
    void render();
    void renderHeader();
    void renderContent();
    void renderBanner();
    QWidget* digestContent();

    std::shared_ptr<ModelContext> context_;
    DigestService* service_;
    DigestCalendar calendar_;

    DigestKind kind_ = DigestKind::day;
    QDateTime anchorDate_;
    std::shared_ptr<Digest> currentDigest_;
    bool isStale_ = false;
    std::vector<std::shared_ptr<Meeting>> eligibleMeetings_;
    bool hasMeetingsInRange_ = false;
    bool isLoadingMeetings_ = true;

    int reloadGeneration_ = 0;
    CancellationFlag reloadCancel_;
    std::optional<QDateTime> saveRefreshDue_;
    QTimer saveRefreshTimer_;
    bool shownOnce_ = false;
    // A store save arrived while the page was not shown.
    bool reloadWhenShown_ = false;

    QxButton* generate_;
    QAbstractButton* day_;
    QAbstractButton* week_;
    QToolButton* previous_;
    QToolButton* next_;
    QxLabel* rangeLabel_;
    QScrollArea* scroll_;
    QWidget* content_ = nullptr;
    ShellBanner* errorBanner_;
};

}  // namespace quorix
