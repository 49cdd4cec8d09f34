#pragma once

#include "model/fetch_descriptor.h"
#include "model/model_context.h"
#include "model/store_error.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace quorix {

// The signal half of LiveQuery (templates cannot declare signals).
class LiveQueryBase : public QObject {
    Q_OBJECT
public:
    explicit LiveQueryBase(QObject* parent = nullptr);
    // Runs the query again now (it also runs after every did-save).
    virtual void refresh() = 0;

signals:
    // The results were fetched again.
    void changed();
};

// A query a view keeps open on the main context: it fetches at once, again after every
// successful save of any context (StoreNotifications::didSave), and on refresh(). Main thread only.
template <class M>
class LiveQuery final : public LiveQueryBase {
public:
    LiveQuery(std::shared_ptr<ModelContext> context, FetchDescriptor<M> descriptor, QObject* parent = nullptr)
        : LiveQueryBase(parent), context_(std::move(context)), descriptor_(std::move(descriptor)) {
        refresh();
    }

    const std::vector<std::shared_ptr<M>>& results() const { return results_; }
    // The error of the last fetch, if it failed (the previous results are kept).
    const std::optional<StoreError>& lastError() const { return lastError_; }
    void setDescriptor(FetchDescriptor<M> descriptor) {
        descriptor_ = std::move(descriptor);
        refresh();
    }

    void refresh() override {
        auto fetched = context_->fetch(descriptor_);
        if (fetched) {
            results_ = std::move(*fetched);
            lastError_.reset();
        } else {
            lastError_ = fetched.error();
        }
        emit changed();
    }

private:
    std::shared_ptr<ModelContext> context_;
    FetchDescriptor<M> descriptor_;
    std::vector<std::shared_ptr<M>> results_;
    std::optional<StoreError> lastError_;
};

}  // namespace quorix
