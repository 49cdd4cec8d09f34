/*
 * Turns the server's callback-based queries and module commands into plain functions that return a
 * value or nothing. Each one puts a reply on its own stack, passes its address to the library as
 * userdata and lets runOperation() wait; the callback fills the reply on the loop thread and
 * signals. This holds together because runOperation() returns only when the operation has ended or
 * been cancelled, so no callback meets a dead reply. None of them connects, and on the loop thread
 * they fail at once.
 */
#include "platform/audio/pulse_queries.h"

namespace quorix::pulse {

namespace {

// What a callback leaves for the waiting thread. ok stays false until a usable answer is complete,
// so a broken-off query is not mistaken for an empty one.
template <typename T>
struct Reply {
    PulseConnection* connection = nullptr;
    T value{};
    bool ok = false;
    bool missing = false;
};

// The library's info is valid only during the callback, so all strings are copied. An absent
// description becomes an empty string.
DeviceInfo fromSource(const pa_source_info* info) {
    DeviceInfo device;
    device.index = info->index;
    device.name = QString::fromUtf8(info->name);
    device.description = info->description ? QString::fromUtf8(info->description) : QString();
    device.format = {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
    // A source that monitors no sink carries PA_INVALID_INDEX here; any other value marks the
    // recording side of an output.
    device.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    device.ownerModule = info->owner_module;
    return device;
}

DeviceInfo fromSink(const pa_sink_info* info) {
    DeviceInfo device;
    device.index = info->index;
    device.name = QString::fromUtf8(info->name);
    device.description = info->description ? QString::fromUtf8(info->description) : QString();
    device.format = {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
    device.ownerModule = info->owner_module;
    // Names the source on which this sink's output can be recorded; it stays empty when the server
    // gives none.
    device.monitorSourceName = info->monitor_source_name ? QString::fromUtf8(info->monitor_source_name)
                                                          : QString();
    return device;
}

PlaybackStreamInfo fromSinkInput(const pa_sink_input_info* info) {
    PlaybackStreamInfo stream;
    stream.index = info->index;
    stream.sink = info->sink;
    stream.corked = info->corked != 0;
    // The process id is a text property set by the client and may be absent, which leaves the
    // field's default. "1234" gives 1234, and text that is no number gives -1.
    if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
        bool parsed = false;
        const qlonglong value = QByteArray(pid).toLongLong(&parsed);
        stream.processId = parsed ? value : -1;
    }
    return stream;
}

// Answer of a query for one object: the first info received, or "missing" when the server has none.
template <typename Info, auto convert>
void onOne(pa_context*, const Info* info, int eol, void* userdata) {
    // The cast relies on the caller having passed a Reply of exactly the type that convert
    // returns; the compiler cannot check this through the void pointer.
    auto* reply = static_cast<Reply<decltype(convert(info))>*>(userdata);
    // A negative eol reports that the query failed. After a found object comes one more call with
    // a positive eol and no info, which matches neither branch and so leaves the value untouched.
    if (eol < 0) {
        reply->missing = true;
    } else if (info != nullptr) {
        reply->value = convert(info);
        reply->ok = true;
    }
    // Signalling on each call does no harm: the waiter looks at the operation's state and goes
    // back to sleep while it is still running.
    reply->connection->signal();
}

// Answer of a list query: one call per object, then one with eol > 0 when the list is complete.
template <typename Info, auto convert>
void onList(pa_context*, const Info* info, int eol, void* userdata) {
    auto* reply = static_cast<Reply<std::vector<decltype(convert(info))>>*>(userdata);
    if (eol < 0) {
        reply->missing = true;
    } else if (eol > 0) {
        // Only the closing call makes the reply valid. With two sources there are three calls: two
        // add an entry and the third sets ok. An empty list is thus a valid answer with no
        // entries.
        reply->ok = true;
    } else if (info != nullptr) {
        reply->value.push_back(convert(info));
    }
    reply->connection->signal();
}

bool succeeded(const std::expected<void, PulseError>& ran) { return ran.has_value(); }

// Needs both a finished round trip and a usable answer, so a list cut short by a timeout is
// discarded instead of being returned in part.
template <typename T>
std::optional<T> result(bool ran, const Reply<T>& reply) {
    if (ran && reply.ok) {
        return reply.value;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ServerNames> serverNames(PulseConnection& connection) {
    Reply<ServerNames> reply{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* userdata) {
                auto* r = static_cast<Reply<ServerNames>*>(userdata);
                // The info is null when the query failed, and ok then stays false. A missing
                // default is still an answer: its name is just empty.
                if (info != nullptr) {
                    r->value.defaultSource =
                        info->default_source_name ? QString::fromUtf8(info->default_source_name) : QString();
                    r->value.defaultSink =
                        info->default_sink_name ? QString::fromUtf8(info->default_sink_name) : QString();
                    r->ok = true;
                }
                r->connection->signal();
            },
            &reply);
    }));
    return result(ran, reply);
}

std::optional<DeviceInfo> sourceByName(PulseConnection& connection, const QString& name) {
    Reply<DeviceInfo> reply{&connection};
    // Kept in a variable because the library gets only a pointer into it, which must be valid when
    // the request is made inside runOperation().
    const QByteArray utf8 = name.toUtf8();
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_source_info_by_name(context, utf8.constData(), &onOne<pa_source_info, fromSource>, &reply);
    }));
    return result(ran, reply);
}

std::optional<DeviceInfo> sourceByIndex(PulseConnection& connection, std::uint32_t index, bool* missing) {
    Reply<DeviceInfo> reply{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_source_info_by_index(context, index, &onOne<pa_source_info, fromSource>, &reply);
    }));
    // Tells an answer from silence: a query that the server turned down sets this to true, while a
    // timeout or a lost connection makes ran false and gives false. deviceIsAlive() depends on the
    // difference.
    if (missing) {
        *missing = ran && reply.missing;
    }
    return result(ran, reply);
}

std::optional<std::vector<DeviceInfo>> sources(PulseConnection& connection) {
    Reply<std::vector<DeviceInfo>> reply{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_source_info_list(context, &onList<pa_source_info, fromSource>, &reply);
    }));
    return result(ran, reply);
}

// Takes two round trips, first for the name and then for the source, so it can wait for up to two
// operation limits, 6000 ms with the defaults.
std::optional<DeviceInfo> defaultInputSource(PulseConnection& connection) {
    const auto names = serverNames(connection);
    if (!names || names->defaultSource.isEmpty()) {
        return std::nullopt;
    }
    auto source = sourceByName(connection, names->defaultSource);
    // When only an output's monitor is left, servers may name it as the default; it must not pass
    // for a microphone. A source without channels cannot be recorded either.
    if (!source || source->isMonitor || source->format.channels == 0) {
        return std::nullopt;
    }
    return source;
}

std::optional<DeviceInfo> sinkByName(PulseConnection& connection, const QString& name) {
    Reply<DeviceInfo> reply{&connection};
    const QByteArray utf8 = name.toUtf8();
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_sink_info_by_name(context, utf8.constData(), &onOne<pa_sink_info, fromSink>, &reply);
    }));
    return result(ran, reply);
}

// Returns nothing both when the sink does not exist and when the query fails; unlike
// sourceByIndex(), it does not tell the two apart.
std::optional<DeviceInfo> sinkByIndex(PulseConnection& connection, std::uint32_t index) {
    Reply<DeviceInfo> reply{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_sink_info_by_index(context, index, &onOne<pa_sink_info, fromSink>, &reply);
    }));
    return result(ran, reply);
}

std::optional<std::vector<DeviceInfo>> sinks(PulseConnection& connection) {
    Reply<std::vector<DeviceInfo>> reply{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_sink_info_list(context, &onList<pa_sink_info, fromSink>, &reply);
    }));
    return result(ran, reply);
}

// Playback streams are the server's sink inputs. Paused ones are listed as well and are told apart
// by corked.
std::optional<std::vector<PlaybackStreamInfo>> playbackStreams(PulseConnection& connection) {
    Reply<std::vector<PlaybackStreamInfo>> reply{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_get_sink_input_info_list(context, &onList<pa_sink_input_info, fromSinkInput>, &reply);
    }));
    return result(ran, reply);
}

std::optional<std::uint32_t> loadModule(PulseConnection& connection, const QString& name,
                                        const QString& arguments, AudioStatus* status) {
    Reply<std::uint32_t> reply{&connection};
    const QByteArray nameUtf8 = name.toUtf8();
    const QByteArray argumentsUtf8 = arguments.toUtf8();
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_load_module(
            context, nameUtf8.constData(), argumentsUtf8.constData(),
            [](pa_context*, uint32_t index, void* userdata) {
                auto* r = static_cast<Reply<std::uint32_t>*>(userdata);
                r->value = index;
                // A refused load still calls back, with PA_INVALID_INDEX in place of a module
                // index.
                r->ok = index != PA_INVALID_INDEX;
                r->connection->signal();
            },
            &reply);
    }));
    if (ran && reply.ok) {
        // The status is optional. On failure it comes from lastStatus(), which is never 0, so 0
        // stands for success alone.
        if (status) *status = 0;
        return reply.value;
    }
    if (status) *status = connection.lastStatus();
    return std::nullopt;
}

AudioStatus unloadModule(PulseConnection& connection, std::uint32_t index) {
    // A success flag is all the server returns here, so this smaller struct takes the place of
    // Reply.
    struct Outcome {
        PulseConnection* connection;
        bool success = false;
    } outcome{&connection};
    const bool ran = succeeded(connection.runOperation([&](pa_context* context) {
        return pa_context_unload_module(
            context, index,
            [](pa_context*, int success, void* userdata) {
                auto* o = static_cast<Outcome*>(userdata);
                o->success = success != 0;
                o->connection->signal();
            },
            &outcome);
    }));
    // A refusal arrives as a completed operation with success 0, so both flags must hold before 0
    // is returned.
    return ran && outcome.success ? 0 : connection.lastStatus();
}

}  // namespace quorix::pulse
