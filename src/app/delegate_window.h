#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

namespace quorix {

// The size and title of one of the delegate's windows.
struct WindowSpec {
    QString title;
    QSize contentSize;
    QSize minimumContentSize;
};

// A top-level window of the delegate: titled, closable, minimisable and resizable, black on a dark
// desktop and white on a light one, centred when first shown. It announces its closing so the
// delegate can forget it.
class DelegateWindow : public QWidget {
    Q_OBJECT

public:
    DelegateWindow(const WindowSpec& spec, QWidget* view);

    static WindowSpec specFor(const QString& key);
    // Opaque black when the desktop's colours are dark, opaque white otherwise.
    static QColor backgroundColor();

signals:
    void willClose(QWidget* window);

protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace quorix
