#pragma once

#include "search/search_result.h"

#include <QWidget>

#include <functional>

namespace quorix {

// One result of the search page: the type symbol, the speaker, the date, the text (at most three
// lines), the meeting's title or "No meeting". With `onOpen` the whole row is a button that opens
// the result's meeting (chevron shown); without it the row takes no clicks.
class SearchResultRow : public QWidget {
    Q_OBJECT

public:
    SearchResultRow(const SearchResult& result, std::function<void()> onOpen, QWidget* parent = nullptr);

    bool opens() const { return bool(onOpen_); }
    // Performs the row's action, as a click does (nothing without one).
    void activate();

    // "Mar 2, 2026, 9:05 AM" in the user's locale: abbreviated date, short time.
    static QString formattedDate(const QDateTime& date);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> onOpen_;
};

}  // namespace quorix
