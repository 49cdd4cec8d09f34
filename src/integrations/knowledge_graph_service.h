#pragma once

#include "integrations/reference_extraction.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <vector>

namespace quorix {

class Contradiction;
class IntegrationService;
class Meeting;
class ModelContainer;
class ModelContext;

// What the knowledge graph needs from the application.
struct KnowledgeGraphEnvironment {
    // The store's main context, or null while the store is not open.
    std::function<std::shared_ptr<ModelContext>()> mainContext;
    // The tokens and the Linear look-up; IntegrationService::shared() when null.
    IntegrationService* integrations = nullptr;
    // The store, whose own context on the pool writes the rows; null while the store is not open.
    std::function<std::shared_ptr<ModelContainer>()> container;
};

// After each saved summary: records the work-tool items a meeting refers to as ExternalLink rows
// (one per distinct reference in its statements, one per reference in each action item), and a
// Contradiction for each Linear issue an action item names that is already done or cancelled.
// Each run replaces the meeting's earlier rows in one transaction, written on the pool in a context
// of its own (the main context hears of it through the did-save signal). Called on the main
// thread; failures are only logged (category "knowledge").
class KnowledgeGraphService : public QObject {
    Q_OBJECT

public:
    static KnowledgeGraphService& shared();
    explicit KnowledgeGraphService(QObject* parent = nullptr);

    void configure(KnowledgeGraphEnvironment environment);

    // The whole pass for one meeting; never fails (failures end in log lines).
    QCoro::Task<> process(QUuid meetingID);

    // How many Linear references one pass looks up. A meeting's action items name a handful of
    // issues; an answer that names thousands must not send thousands of requests one after another.
    static constexpr int kMaxLinearLookUps = 100;

    // The contradictions of the Linear issues named in `actionItemTexts` (not inserted anywhere).
    // Only the first kMaxLinearLookUps Linear references are looked up; the rest are logged once.
    QCoro::Task<std::vector<std::shared_ptr<Contradiction>>> checkLinearIssues(QStringList actionItemTexts);

private:
    QCoro::Task<> process(std::shared_ptr<Meeting> meeting);
    IntegrationService& integrations() const;

    KnowledgeGraphEnvironment environment_;
};

}  // namespace quorix
