#include "speech/inference_runner.h"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorix {
namespace {

// The transcription threads of the process that have not returned yet.
struct RunningThreads {
    std::mutex mutex;
    std::condition_variable allReturned;
    int count = 0;
};

RunningThreads& running() {
    // Never destroyed: a thread still inside the engine at exit may reach it after static objects
    // are gone.
    static auto* threads = new RunningThreads;
    return *threads;
}

// Everything a transcription thread holds; destroyed on that thread before it counts itself out.
struct Work {
    std::shared_ptr<InferenceJob> job;
    std::shared_ptr<SpeechEngine> engine;
    std::vector<float> samples;
    std::optional<SpeechDecodingOptions> options;
    InferenceRunner::Completion done;
    std::shared_ptr<MainThreadMailbox> mailbox;
};

}  // namespace

InferenceRunner::InferenceRunner(QObject* receiver) : mailbox_(MainThreadMailbox::create(receiver)) {}

InferenceRunner::~InferenceRunner() { mailbox_->close(); }

int InferenceRunner::runningCount() {
    std::lock_guard guard(running().mutex);
    return running().count;
}

bool InferenceRunner::waitUntilNoneRunning(std::chrono::milliseconds bound) {
    std::unique_lock guard(running().mutex);
    return running().allReturned.wait_for(guard, bound, [] { return running().count == 0; });
}

bool InferenceRunner::shutDown(std::chrono::milliseconds bound) {
    mailbox_->close();
    for (const auto& weak : jobs_) {
        if (const auto job = weak.lock(); job && !job->hasEnded()) job->cancel();
    }
    jobs_.clear();
    return waitUntilNoneRunning(bound);
}

std::shared_ptr<InferenceJob> InferenceRunner::start(std::shared_ptr<SpeechEngine> engine,
                                                     std::vector<float> samples,
                                                     std::optional<SpeechDecodingOptions> options,
                                                     bool background, Completion done) {
    auto job = std::make_shared<InferenceJob>();
    job->id_ = nextId_++;
    std::erase_if(jobs_, [](const auto& weak) { return weak.expired(); });
    jobs_.push_back(job);
    {
        std::lock_guard guard(running().mutex);
        ++running().count;
    }
    auto work = std::make_unique<Work>(
        Work{job, std::move(engine), std::move(samples), std::move(options), std::move(done), mailbox_});
    std::thread([work = std::move(work), background]() mutable {
        if (background) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);  // this thread only
        {
            std::unique_ptr<Work> held = std::move(work);
            SpeechTranscription outcome = held->engine->transcribe(held->samples, held->options, held->job->token_);
            // Let go of the engine and the audio before anything else: a late engine keeps nothing.
            held->engine.reset();
            std::vector<float>().swap(held->samples);
            held->job->ended_.store(true, std::memory_order_release);
            held->mailbox->post([done = std::move(held->done), id = held->job->id_,
                                 outcome = std::move(outcome)]() mutable { done(id, std::move(outcome)); });
        }
        // Counted out last: once the count reaches 0 no transcription thread touches anything of
        // the process.
        std::lock_guard guard(running().mutex);
        if (--running().count == 0) running().allReturned.notify_all();
    }).detach();
    return job;
}

}  // namespace quorix
