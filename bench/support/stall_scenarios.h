#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace quorix::bench {

// What one run of a scenario measured: the longest gap between the GUI thread's ticks while its
// work ran, whether the work ended as it should, and anything else worth a column ("kept 500").
struct StallRun {
    double longestMs = 0;
    bool ok = false;
    QString note;
};

struct StallScenario {
    const char* name;
    std::function<StallRun()> run;
};

// Runs the scenarios whose name contains QUORIX_BENCH_ONLY (all when it is unset), each
// QUORIX_BENCH_REPEATS times (`defaultRepeats` unless set), printing a line per run, then a
// Markdown table: per scenario the longest gap of each run, the wall time of each, and the last
// run's note when any scenario has one.
inline void runStallScenarios(const std::vector<StallScenario>& scenarios, int defaultRepeats) {
    struct Row {
        const char* name;
        StallRun measured;
        double wallMs;
    };
    const QString only = qEnvironmentVariable("QUORIX_BENCH_ONLY");
    const int repeats = std::max(1, qEnvironmentVariableIsSet("QUORIX_BENCH_REPEATS")
                                        ? qEnvironmentVariableIntValue("QUORIX_BENCH_REPEATS")
                                        : defaultRepeats);
    std::vector<Row> rows;
    bool notes = false;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        for (const StallScenario& scenario : scenarios) {
            if (!only.isEmpty() && !QString::fromUtf8(scenario.name).contains(only)) continue;
            QElapsedTimer wall;
            wall.start();
            const StallRun measured = scenario.run();
            rows.push_back({scenario.name, measured, double(wall.elapsed())});
            notes = notes || !measured.note.isEmpty();
            std::printf("  %-55s %8.1f ms  %s%s\n", scenario.name, measured.longestMs, qPrintable(measured.note),
                        measured.ok ? "" : "  (did not finish as expected)");
            std::fflush(stdout);
        }
    }
    std::printf("\n| scenario | longest GUI-thread gap per run (ms) | wall per run (ms) |%s\n|---|---:|---:|%s\n",
                notes ? " note |" : "", notes ? "---|" : "");
    for (const StallScenario& scenario : scenarios) {
        QStringList gaps;
        QStringList walls;
        QString note;
        bool ok = true;
        for (const Row& row : rows) {
            if (row.name != scenario.name) continue;
            gaps << QString::number(row.measured.longestMs, 'f', 0);
            walls << QString::number(row.wallMs, 'f', 0);
            note = row.measured.note;
            ok = ok && row.measured.ok;
        }
        if (gaps.isEmpty()) continue;
        std::printf("| %s%s | %s | %s |%s\n", scenario.name, ok ? "" : " (failed)", qPrintable(gaps.join(QStringLiteral(" / "))),
                    qPrintable(walls.join(QStringLiteral(" / "))), notes ? qPrintable(QLatin1Char(' ') + note + QStringLiteral(" |")) : "");
    }
}

}  // namespace quorix::bench
