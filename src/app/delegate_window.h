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
// delegate can forget it. Ctrl+Q in it asks to quit, as the tray menu's "Quit Quorix" does.
class DelegateWindow : public QWidget {
    Q_OBJECT

public:
    DelegateWindow(const WindowSpec& spec, QWidget* view);

    static WindowSpec specFor(const QString& key);
    // Opaque black when the desktop's colours are dark, opaque white otherwise.
    static QColor backgroundColor();

    // With no tray item to come back through, closing the window minimises it instead (the
    // application keeps recording and must stay reachable).
    void setMinimisesOnClose(bool minimises) { minimisesOnClose_ = minimises; }
    bool minimisesOnClose() const { return minimisesOnClose_; }
    // Shows the window, restored from minimised and brought to the front.
    void bringToFront();

signals:
    void willClose(QWidget* window);
    // A close that minimised the window instead (see setMinimisesOnClose).
    void minimisedInsteadOfClosing();
    // Ctrl+Q was pressed in the window.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool minimisesOnClose_ = false;
};

}  // namespace quorix
