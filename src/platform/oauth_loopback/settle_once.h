#pragma once

#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>
#include <utility>

namespace quorix {

// The end of one wait for a loopback redirect: a future and the function that settles it. The
// first result handed to settle() ends the future; later ones are ignored, so the redirect (through
// an OAuthContinuationGate) and a time limit may both try. Main thread only.
template <typename Result>
struct SettleOnce {
    QFuture<Result> ended;
    std::function<void(Result)> settle;
};

template <typename Result>
SettleOnce<Result> settleOnce() {
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    auto settled = std::make_shared<bool>(false);
    auto settle = [promise, settled](Result result) {
        if (*settled) return;
        *settled = true;
        promise->addResult(std::move(result));
        promise->finish();
    };
    return {promise->future(), std::move(settle)};
}

}  // namespace quorix
