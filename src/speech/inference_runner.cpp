#include "speech/inference_runner.h"

#include <sys/resource.h>
#include <unistd.h>

#include <thread>

namespace quorix {
namespace {

std::atomic<int> g_running{0};

}  // namespace

InferenceRunner::InferenceRunner(QObject* receiver) : mailbox_(MainThreadMailbox::create(receiver)) {}

InferenceRunner::~InferenceRunner() { mailbox_->close(); }

int InferenceRunner::runningCount() { return g_running.load(); }

std::shared_ptr<InferenceJob> InferenceRunner::start(std::shared_ptr<SpeechEngine> engine,
                                                     std::vector<float> samples,
                                                     std::optional<SpeechDecodingOptions> options,
                                                     bool background, Completion done) {
    auto job = std::make_shared<InferenceJob>();
    job->id_ = nextId_++;
    g_running.fetch_add(1);
    std::thread([job, engine = std::move(engine), samples = std::move(samples),
                 options = std::move(options), done = std::move(done), mailbox = mailbox_, background]() mutable {
        if (background) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);  // this thread only
        SpeechTranscription outcome = engine->transcribe(samples, options, job->token_);
        // Let go of the engine and the audio before anything else: a late engine keeps nothing.
        engine.reset();
        std::vector<float>().swap(samples);
        job->ended_.store(true, std::memory_order_release);
        g_running.fetch_sub(1);
        mailbox->post([done = std::move(done), id = job->id_, outcome = std::move(outcome)]() mutable {
            done(id, std::move(outcome));
        });
    }).detach();
    return job;
}

}  // namespace quorix
