#pragma once

#include <QWidget>

namespace quorix {

// Stands in for a page whose subsystem is not part of this build yet: the page's title and a
// plain statement that it is not available, nothing that pretends to work.
class UnavailablePage : public QWidget {
    Q_OBJECT
public:
    // `heading` and `detail` default to saying the page is not available yet.
    UnavailablePage(const QString& title, const QString& symbol, const QString& heading = QString(),
                    const QString& detail = QString(), QWidget* parent = nullptr);
};

}  // namespace quorix
