/*
 * Starts an X server and a tray host for tests and answers questions about what is on that screen.
 * The constructor brings up the server, learns its display number and then starts the tray on it;
 * isReady tells whether both steps worked, and has to be asked before the rest is used. Queries
 * run xwininfo anew and read its text, so they show the screen at that moment. The helper programs
 * are waited for by blocking, without an event loop.
 */
#pragma once

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include <memory>
#include <optional>

namespace quorix::test {

// A private X server with an XEmbed tray host (trayer along the top edge, dark), so tray tests
// running side by side never compete for the one tray of a display.
class X11TraySession {
public:
    X11TraySession() {
        // Xvfb takes a free display number itself and writes it on its output once it listens: a
        // number picked here could belong to another test's server, which would vanish under ours.
        auto server = std::make_unique<QProcess>();
        // Standard output carries only the display number; error messages go to the test's own
        // error stream.
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                               QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (server->waitForStarted(3000) &&
            waitFor([&] { return server->canReadLine() || (server->waitForReadyRead(100) && server->canReadLine()); },
                    server.get())) {
            const QString number = QString::fromUtf8(server->readLine()).trimmed();
            if (!number.isEmpty()) {
                display_ = QStringLiteral(":") + number;
                // The server is kept only once its number is known. Otherwise the local pointer
                // destroys the process, which kills it, and the display stays empty.
                server_ = std::move(server);
            }
        }
        if (display_.isEmpty()) return;
        tray_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        tray_->setProcessEnvironment(environment);
        tray_->start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                      QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                      QStringLiteral("200"), QStringLiteral("--height"), QStringLiteral("32"),
                      QStringLiteral("--tint"), QStringLiteral("0x303030"), QStringLiteral("--transparent"),
                      QStringLiteral("true"), QStringLiteral("--alpha"), QStringLiteral("0")});
        // A started process does not yet have a window, so readiness also waits for the panel in
        // the window tree.
        trayReady_ = tray_->waitForStarted(3000) &&
                     waitFor([this] { return windowTree().contains(QStringLiteral("\"panel\"")); }, tray_.get());
    }

    ~X11TraySession() {
        // The tray ends before the server whose client it is. A process that ignores the polite
        // request for 3 seconds is killed.
        for (auto* process : {tray_.get(), server_.get()}) {
            if (process != nullptr && process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) process->kill();
                process->waitForFinished(2000);
            }
        }
    }

    bool isReady() const { return !display_.isEmpty() && trayReady_; }
    const QString& display() const { return display_; }

    // `xwininfo -root -tree` of this display.
    QString windowTree() const {
        // Only the text is used. A run that timed out gives an empty tree, in which no window is
        // found.
        return QString::fromUtf8(run(QStringLiteral("xwininfo"),
                                     {QStringLiteral("-display"), display_, QStringLiteral("-root"), QStringLiteral("-tree")})
                                     .second);
    }
    // Whether a window whose line contains `text` sits inside the tray panel.
    bool isDockedInTray(const QString& text) const { return dockedGeometry(text).has_value(); }

    // The screen rectangle of the first window inside the tray panel whose line contains `text`.
    std::optional<QRect> dockedGeometry(const QString& text) const {
        const QStringList lines = windowTree().split(QLatin1Char('\n'));
        qsizetype panelIndent = -1;
        for (const QString& line : lines) {
            // xwininfo indents children deeper than their parent, so the indent tells what lies
            // inside the panel.
            const qsizetype indent = line.size() - line.trimmed().size();
            if (panelIndent < 0) {
                if (line.contains(QStringLiteral("\"panel\""))) panelIndent = indent;
                continue;
            }
            // A window line no deeper than the panel ends the search. With the panel at indent 5,
            // a window at 8 is inside and the next one at 5 is not. Lines that do not start with
            // an id, such as the count of children, do not end it.
            if (!line.trimmed().isEmpty() && indent <= panelIndent && line.trimmed().startsWith(QStringLiteral("0x"))) break;
            if (line.contains(text)) {
                // The first pair of offsets is relative to the parent and is skipped; the second
                // is the place on the screen. A line with 24x24+0+4  +1080+4 gives the rectangle
                // at 1080, 4 of size 24 by 24.
                static const QRegularExpression geometry(QStringLiteral("(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)"));
                const QRegularExpressionMatch match = geometry.match(line);
                if (!match.hasMatch()) return QRect();
                return QRect(match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                             match.captured(2).toInt());
            }
        }
        return std::nullopt;
    }
    // Saves the whole screen as a PNG.
    bool screenshot(const QString& path) const {
        return run(QStringLiteral("import"), {QStringLiteral("-display"), display_, QStringLiteral("-window"),
                                              QStringLiteral("root"), path})
                   .first == 0;
    }

    static std::pair<int, QByteArray> run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        // False also when the program could not be started, so -1 stands for that as well as for a
        // timeout, and below for a crash.
        if (!process.waitForFinished(10000)) {
            process.kill();
            process.waitForFinished(1000);
            return {-1, {}};
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
    }

private:
    template <typename Condition>
    static bool waitFor(Condition condition, QProcess* owner) {
        // Up to 100 tries with 100 ms between them, so about 10 seconds plus the time the
        // condition itself takes. The wait ends early if the process it depends on has stopped.
        for (int i = 0; i < 100; ++i) {
            if (owner->state() == QProcess::NotRunning) return false;
            if (condition()) return true;
            QThread::msleep(100);
        }
        return false;
    }

    QString display_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> tray_;
    bool trayReady_ = false;
};

}  // namespace quorix::test
