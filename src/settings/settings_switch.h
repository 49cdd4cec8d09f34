#pragma once

#include <QAbstractButton>

namespace quorix {

// A switch-style toggle of the settings pages: a rounded track with a knob, accent-filled while
// on. Checkable; `toggled` reports a flip by the user or by setChecked().
class SettingsSwitch : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quorix
