/*
 * Declares the tools the model may call and carries out the calls. The definitions are one table,
 * reshaped for each provider's request format; dispatch() takes a tool name and its JSON input,
 * checks the arguments, runs the matching handler and returns the result as JSON text. Handlers
 * work either on the context files or on the meeting store, both obtained anew through functions
 * given to the constructor. Failures inside a tool become a JSON object with an "error" key that
 * the model can read, while an unknown tool name is the one failure returned as a C++ error.
 */
#include "chat/chat_tools.h"

#include "core/app_log.h"
#include "core/error_reporter.h"
#include "intelligence/context_files_service.h"
#include "intelligence/tool_arguments.h"
#include "model/action_item.h"
#include "model/digest.h"
#include "model/meeting.h"
#include "model/meeting_summary.h"
#include "model/model_context.h"
#include "model/speaker.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorix {

namespace {

// The JSON library keeps strings as UTF-8 bytes, so Qt text passes through here before it is put
// into a Json value.
std::string utf8(const QString& text) { return text.toStdString(); }

Json stringArray(const QStringList& values) {
    Json array = Json::array();
    for (const QString& value : values) array.push_back(utf8(value));
    return array;
}

// The empty properties must be written as Json::object(), since a default Json value would be sent
// as null instead of {}.
Json schemaWithoutProperties() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

// The 200 lines are only told to the model here. The limit itself takes effect in the write, whose
// tooLong error contextFileFailure() turns into a result.
Json contentSchema() {
    return Json{{"type", "object"},
                {"properties",
                 Json{{"content",
                       Json{{"type", "string"},
                            {"description", "The full new content of the file. Replaces the existing file entirely. Max 200 lines."}}}}},
                {"required", Json::array({"content"})}};
}

// The limit is left out of any "required" list, and its maximum appears only in the description,
// so clampedLimit() has to handle a missing or excessive number.
Json limitSchema(int defaultLimit, int maxLimit) {
    const std::string description =
        "How many items to return. Default " + std::to_string(defaultLimit) + ", max " + std::to_string(maxLimit) + ".";
    return Json{{"type", "object"},
                {"properties", Json{{"limit", Json{{"type", "integer"}, {"description", description}}}}}};
}

// The key must be the same one dispatch() looks up for that tool, or a correct call would be
// answered with bad_input.
Json idSchema(const char* key) {
    return Json{{"type", "object"},
                {"properties", Json{{key, Json{{"type", "string"}, {"description", "UUID string from a list_recent_* result."}}}}},
                {"required", Json::array({key})}};
}

Json termsSchema() {
    return Json{{"type", "object"},
                {"properties",
                 Json{{"terms", Json{{"type", "array"},
                                     {"items", Json{{"type", "string"}}},
                                     {"description", "One or more terms to add. Each becomes its own line under '## Vocabulary'."}}}}},
                {"required", Json::array({"terms"})}};
}

// Gives no value when the input isn't an object, the key is missing or its value is of another
// type. An empty string still counts as given: {"content": ""} yields an empty text, {"content":
// 5} yields nothing.
std::optional<QString> stringArgument(const Json& input, const char* key) {
    if (!input.is_object()) return std::nullopt;
    const auto found = input.find(key);
    if (found == input.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Ids go out in upper case without braces, a form parseID() accepts, so the model can hand back an
// id exactly as a list showed it.
QString canonicalID(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// A UUID in its 36-character text form, any letter case.
std::optional<QUuid> parseID(const QString& text) {
    // The form is checked first because QUuid::fromString also takes braces and answers unreadable
    // text with a null id, which would then be searched for as if it were real.
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}

// Covers line feed, vertical tab, form feed and carriage return (0x0A to 0x0D), next line (0x85)
// and the Unicode line and paragraph separators. Each fits in one UTF-16 unit, so checking unit by
// unit misses none of them.
bool containsLineBreak(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) return true;
    }
    return false;
}

// A text that is too long is reported with numbers instead of a message, so the model can tell how
// much to cut: 230 lines against a cap of 200 give "actual" 230 and "max" 200.
Json contextFileFailure(const ContextFilesError& error) {
    switch (error.kind()) {
    case ContextFilesError::Kind::tooLong:
        return Json{{"error", "too_long"}, {"actual", error.actual()}, {"max", error.max()}};
    case ContextFilesError::Kind::unreadable:
    case ContextFilesError::Kind::tooLarge:
        return ChatTools::errorResult(QStringLiteral("file_unreadable"), error.localizedDescription());
    case ContextFilesError::Kind::writeFailed: break;
    }
    return ChatTools::errorResult(QStringLiteral("write_failed"), error.localizedDescription());
}

// A context file's content for the assistant; a file read only in part says so beside what was
// read, and one that could not be read at all is an error the assistant passes on.
Json contextFileContent(const ContextFileText& read) {
    if (!read.problem) return Json{{"content", utf8(read.text)}};
    // tooLarge has to be caught before contextFileFailure(), which would report it as
    // file_unreadable and lose the part that was read.
    if (read.problem->kind() == ContextFilesError::Kind::tooLarge) {
        return Json{{"content", utf8(read.text)}, {"truncated", true}, {"message", utf8(read.problem->localizedDescription())}};
    }
    return contextFileFailure(*read.problem);
}

Json noStoreContext() {
    return ChatTools::errorResult(QStringLiteral("fetch_failed"), QStringLiteral("The meeting store is not available."));
}

// Any stored value other than "week" counts as a day digest, so an unexpected one still gives the
// model one of two known words.
QString digestKind(const Digest& digest) {
    return digest.rangeKindRaw() == QLatin1String("week") ? QStringLiteral("week") : QStringLiteral("day");
}

// An assignee or due date that isn't set leaves its key out altogether; the model sees no null and
// no empty text for it.
Json actionItemJSON(const ActionItem& item) {
    Json object{{"text", utf8(item.text())}, {"isCompleted", item.isCompleted()}};
    if (const std::shared_ptr<Speaker> assignee = item.assignedTo()) {
        object["assignee"] = utf8(assignee->name());
    }
    if (const std::optional<QDateTime> due = item.dueDate()) {
        object["dueDate"] = utf8(chatToolDate(*due));
    }
    return object;
}

Json digestListItem(const Digest& digest) {
    return Json{{"digestID", utf8(canonicalID(digest.id()))},
                {"kind", utf8(digestKind(digest))},
                {"rangeStart", utf8(chatToolDate(digest.rangeStart()))},
                {"rangeEnd", utf8(chatToolDate(digest.rangeEnd()))},
                {"preview", utf8(leadingGraphemes(digest.summaryText(), 200))}};
}

}  // namespace

QString ChatToolError::errorDescription() const {
    return kind_ == Kind::unknownTool ? QStringLiteral("Unknown tool: ") + text_ : QStringLiteral("Bad tool input: ") + text_;
}

// The day is the one in UTC, not the user's local day: 23:30 on a Monday at five hours behind UTC
// is 04:30 on Tuesday there and gets Tuesday's date.
QString chatToolDate(const QDateTime& instant) { return instant.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd")); }

// Cuts by characters as a reader sees them, so an accent or a joined emoji isn't torn off its
// base. For "e", a combining accent and "x" with count 1, the first boundary is at 2, and left(2)
// keeps the letter with its accent. Text with fewer characters than count reaches DONE and comes
// back whole; a count of 0 gives an empty string. Boundaries are UTF-16 offsets, the same unit
// QString::left() uses.
QString leadingGraphemes(const QString& text, int count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without ICU's iterator the cut falls back to UTF-16 units, which still bounds the length but
    // may split a character.
    if (U_FAILURE(status)) return text.left(count);
    // The iterator keeps referring to this string after setText(), so it must stay alive and
    // unchanged until the loop is done.
    const icu::UnicodeString unicode(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
    characters->setText(unicode);
    int32_t end = characters->first();
    for (int taken = 0; taken < count; ++taken) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    return text.left(end);
}

// Takes functions instead of objects, so each call works with the store and files current at that
// moment. An empty mainContext, or one that returns null, makes the meeting tools answer
// fetch_failed; contextFiles is called without such a test and must be set.
ChatTools::ChatTools(std::function<std::shared_ptr<ModelContext>()> mainContext,
                     std::function<const ContextFilesService&()> contextFiles)
    : mainContext_(std::move(mainContext)), contextFiles_(std::move(contextFiles)) {}

// Each name here needs a branch in dispatch() with the same spelling, or the model is offered a
// tool that ends in unknownTool. The descriptions are sent to the model and steer when it calls
// what, so editing them changes behaviour.
const std::vector<ChatToolDefinition>& ChatTools::definitions() {
    static const std::vector<ChatToolDefinition> tools = {
        {QStringLiteral("read_soul"),
         QStringLiteral("Read the user's soul file — everything about who they are, their projects, and how they "
                        "communicate. Always call this before write_soul so you preserve content you aren't deliberately changing."),
         schemaWithoutProperties()},
        {QStringLiteral("write_soul"),
         QStringLiteral("Replace the entire soul file with new content. Always call read_soul first in the same turn to "
                        "preserve existing content. Max 200 lines; longer payloads are rejected."),
         contentSchema()},
        {QStringLiteral("read_preferences"),
         QStringLiteral("Read the user's preferences file — how summaries and digests should read (length, tone, what "
                        "counts as a task, formatting). Always call this before write_preferences."),
         schemaWithoutProperties()},
        {QStringLiteral("write_preferences"),
         QStringLiteral("Replace the entire preferences file with new content. Always call read_preferences first in the "
                        "same turn to preserve existing rules. Max 200 lines; longer payloads are rejected."),
         contentSchema()},
        {QStringLiteral("list_recent_summaries"),
         QStringLiteral("List the most recent meetings that have a generated summary. Returns titles, dates, and short "
                        "previews. Use this when the user complains about a recent summary so you can fetch the right one "
                        "with read_summary."),
         limitSchema(summaryLimitDefault, summaryLimitMax)},
        {QStringLiteral("read_summary"),
         QStringLiteral("Read the full summary for a specific meeting — summary text, key decisions, action items, "
                        "follow-up topics. Always quote from this rather than paraphrasing."),
         idSchema("meetingID")},
        {QStringLiteral("list_recent_digests"),
         QStringLiteral("List the most recent day/week digests. Use this when the user complains about how digests read "
                        "so you can fetch the right one with read_digest."),
         limitSchema(digestLimitDefault, digestLimitMax)},
        {QStringLiteral("read_digest"),
         QStringLiteral("Read the full content of a specific digest — themes, decisions, open commitments, people summary."),
         idSchema("digestID")},
        {QStringLiteral("add_to_vocabulary"),
         QStringLiteral("Append proper nouns, product names, acronyms, or jargon to the user's vocabulary section in "
                        "soul.md. Use when the user mentions a domain term the AI should remember spelling for "
                        "transcription — e.g. 'Nylas', 'Asana', 'VoicePrint'. Case-insensitive matches against existing "
                        "entries are skipped. Returns the list of newly-added terms."),
         termsSchema()},
    };
    return tools;
}

// The providers' lists differ in the key that holds the schema, so that key is the parameter and
// the rest is built once, in the order of definitions().
Json ChatTools::toolList(const char* schemaKey) {
    Json list = Json::array();
    for (const ChatToolDefinition& tool : definitions()) {
        Json entry = Json::object();
        entry["name"] = utf8(tool.name);
        entry["description"] = utf8(tool.description);
        entry[schemaKey] = tool.schema;
        list.push_back(std::move(entry));
    }
    return list;
}

Json ChatTools::anthropicTools() { return toolList("input_schema"); }

Json ChatTools::geminiFunctionDeclarations() { return toolList("parameters"); }

// Here each entry is wrapped once more, as {"type": "function", "function": {...}}. The temporary
// list lives until the loop ends, so the references into it stay valid.
Json ChatTools::openAITools() {
    Json list = Json::array();
    for (const Json& function : toolList("parameters")) {
        list.push_back(Json{{"type", "function"}, {"function", function}});
    }
    return list;
}

Json ChatTools::errorResult(const QString& code, const QString& message) {
    return Json{{"error", utf8(code)}, {"message", utf8(message)}};
}

// Brings whatever the model sent into 1 to maxLimit, which must be at least 1 for the clamp to be
// defined. With a maximum of 50, 0 becomes 1 and 1000 becomes 50; a missing limit, the text "7" or
// the fraction 7.5 gives the default.
int ChatTools::clampedLimit(const Json& input, int defaultLimit, int maxLimit) {
    qint64 limit = defaultLimit;
    if (input.is_object()) {
        const auto found = input.find("limit");
        if (found != input.end() && found->is_number_integer()) {
            // An unsigned value is capped at 2^30 before the cast: the largest 64-bit one would
            // otherwise turn into -1 and be clamped to 1 instead of the maximum.
            limit = found->is_number_unsigned() ? static_cast<qint64>(std::min<std::uint64_t>(found->get<std::uint64_t>(), 1u << 30))
                                                : found->get<qint64>();
        }
    }
    return static_cast<int>(std::clamp<qint64>(limit, 1, maxLimit));
}

// Expects the model's arguments as they came, since each branch checks its own. A missing id or a
// failed fetch is still a successful return whose text holds the error, which lets the model
// correct itself and call again.
std::expected<QString, ChatToolError> ChatTools::dispatch(const QString& name, const Json& input) const {
    std::string inputText;
    // This text serves only to measure the input. dump() throws on a string that isn't valid
    // UTF-8, and catching that here keeps a matter of logging from ending the call.
    try {
        inputText = input.dump();
    } catch (const nlohmann::json::exception&) {
        inputText = encodeFailedResult;
    }
    const auto inputBytes = static_cast<long>(inputText.size());
    // The log and the breadcrumb get the tool's name and the input's size, not its text, which for
    // a write is a whole context file. Both come before the name is compared, so unknown names are
    // recorded too.
    qCInfo(AppLog::chat(), "dispatch tool=%s inputBytes=%ld", qUtf8Printable(name), inputBytes);
    addBreadcrumb(BreadcrumbLevel::info, QStringLiteral("chat.tool.") + name,
                  QStringLiteral("inputBytes=%1").arg(inputBytes));

    Json result;
    if (name == QLatin1String("read_soul")) {
        result = contextFileContent(contextFiles_().read(QLatin1String(ContextFilesService::soulFileName)));
    } else if (name == QLatin1String("write_soul")) {
        result = handleWrite(input, true);
    } else if (name == QLatin1String("read_preferences")) {
        result = contextFileContent(contextFiles_().read(QLatin1String(ContextFilesService::preferencesFileName)));
    } else if (name == QLatin1String("write_preferences")) {
        result = handleWrite(input, false);
    } else if (name == QLatin1String("list_recent_summaries")) {
        result = listRecentSummaries(clampedLimit(input, summaryLimitDefault, summaryLimitMax));
    } else if (name == QLatin1String("read_summary")) {
        const std::optional<QString> id = stringArgument(input, "meetingID");
        result = id ? readSummary(*id) : errorResult(QStringLiteral("bad_input"), QStringLiteral("meetingID is required"));
    } else if (name == QLatin1String("list_recent_digests")) {
        result = listRecentDigests(clampedLimit(input, digestLimitDefault, digestLimitMax));
    } else if (name == QLatin1String("read_digest")) {
        const std::optional<QString> id = stringArgument(input, "digestID");
        result = id ? readDigest(*id) : errorResult(QStringLiteral("bad_input"), QStringLiteral("digestID is required"));
    } else if (name == QLatin1String("add_to_vocabulary")) {
        result = addToVocabulary(input);
    } else {
        return std::unexpected(ChatToolError::unknownTool(name));
    }
    // Should the result fail to encode, a fixed text takes its place, so the caller gets an answer
    // for the model instead of an exception.
    try {
        return QString::fromStdString(result.dump());
    } catch (const nlohmann::json::exception&) {
        return QString::fromLatin1(encodeFailedResult);
    }
}

// Replaces the whole file with content; nothing is merged with what was there. The "bytes" in the
// answer are the UTF-8 size of the content passed in, so a single "é" counts as 2.
Json ChatTools::handleWrite(const Json& input, bool soul) const {
    const std::optional<QString> content = stringArgument(input, "content");
    if (!content) {
        return errorResult(QStringLiteral("bad_input"), QStringLiteral("content is required and must be a string"));
    }
    const ContextFilesService& files = contextFiles_();
    const auto written = soul ? files.writeSoul(*content) : files.writePreferences(*content);
    if (!written) return contextFileFailure(written.error());
    return Json{{"ok", true}, {"bytes", content->toUtf8().size()}};
}

// Checks the list as a whole before anything is written, so one bad term means none is added.
Json ChatTools::addToVocabulary(const Json& input) const {
    const Json badInput =
        errorResult(QStringLiteral("bad_input"), QStringLiteral("terms is required and must be a non-empty array of strings"));
    if (!input.is_object()) return badInput;
    const auto found = input.find("terms");
    if (found == input.end() || !found->is_array() || found->empty()) return badInput;
    QStringList terms;
    for (const Json& term : *found) {
        // The loop goes on past the cap, so a non-string far down the list still rejects the call
        // even though its entry would have been dropped.
        if (!term.is_string()) return badInput;
        if (terms.size() < kMaxAnswerListEntries) terms.append(QString::fromStdString(term.get<std::string>()));
    }
    // A call names a handful of terms; each one is compared with every other, so a list of
    // thousands keeps only as many entries as any list of an answer.
    AnswerCuts cuts;
    // By now all entries are known to be strings, so a shorter terms list can only mean that the
    // cap was reached.
    if (static_cast<qsizetype>(found->size()) > terms.size()) cuts.noteDroppedEntries("terms", static_cast<qsizetype>(found->size()));
    cuts.log(AppLog::chat(), "add_to_vocabulary");
    // A term is one bullet line of soul.md: a line break inside it would write lines of its own.
    for (const QString& term : terms) {
        if (containsLineBreak(term)) {
            return errorResult(QStringLiteral("bad_input"), QStringLiteral("terms must not contain line breaks"));
        }
    }
    const auto added = contextFiles_().addVocabulary(terms);
    if (!added) return contextFileFailure(added.error());
    // The skipped count is whatever addVocabulary() didn't report as added: 5 terms with 2 added
    // give 3. Entries cut off by the cap never reached terms and aren't in it.
    return Json{{"added", stringArray(*added)}, {"skippedAsDuplicates", terms.size() - added->size()}};
}

// Works in three reads: the ids of summaries and their meetings, then the newest of those
// meetings, then the summaries of just these. The limit can't go on the first read, which isn't
// ordered by meeting time.
Json ChatTools::listRecentSummaries(int limit) const {
    const std::shared_ptr<ModelContext> context = mainContext_ ? mainContext_() : nullptr;
    if (!context) return noStoreContext();
    // Only meetings that have a summary are listed, newest first, so older summaries are found
    // however many recent meetings have none. Which meetings those are is read as plain ids; only
    // the listed meetings and their summaries are fetched as objects.
    QHash<QUuid, QUuid> summaryOfMeeting;
    QList<QUuid> meetingIDs;
    const auto visited = context->visitValues(
        FetchDescriptor<MeetingSummary>(!MeetingSummary::Fields::meeting.isAbsent()),
        {MeetingSummary::kId, MeetingSummary::kMeeting}, [&](const QVariantList& row) {
            // The row follows the column list above: 0 is the summary's id, 1 its meeting's. The
            // first summary seen for a meeting is kept, so a meeting with several is listed once.
            const QUuid meeting = row[1].toUuid();
            if (!meeting.isNull() && !summaryOfMeeting.contains(meeting)) {
                summaryOfMeeting.insert(meeting, row[0].toUuid());
                meetingIDs.append(meeting);
            }
            return true;
        });
    if (!visited) return errorResult(QStringLiteral("fetch_failed"), visited.error().description());
    Json items = Json::array();
    // With no summaries at all the answer is an empty list, not an error.
    if (!meetingIDs.isEmpty()) {
        FetchDescriptor<Meeting> newest(Meeting::Fields::id.in(meetingIDs), {Meeting::Fields::startTime.descending()});
        newest.fetchLimit = limit;
        const auto meetings = context->fetch(newest);
        if (!meetings) return errorResult(QStringLiteral("fetch_failed"), meetings.error().description());
        QList<QUuid> summaryIDs;
        for (const auto& meeting : *meetings) summaryIDs.append(summaryOfMeeting.value(meeting->id()));
        FetchDescriptor<MeetingSummary> listed(MeetingSummary::Fields::id.in(summaryIDs));
        // There is one summary id for each fetched meeting, so the same limit is enough here.
        listed.fetchLimit = limit;
        const auto summaries = context->fetch(listed);
        if (!summaries) return errorResult(QStringLiteral("fetch_failed"), summaries.error().description());
        // This fetch asks for no order, so the texts are looked up by id while the output follows
        // the meetings, newest first. A summary missing from the fetch leaves an empty preview.
        QHash<QUuid, QString> texts;
        for (const auto& summary : *summaries) texts.insert(summary->id(), summary->summaryText());
        for (const auto& meeting : *meetings) {
            items.push_back(Json{{"meetingID", utf8(canonicalID(meeting->id()))},
                                 {"title", utf8(meeting->title())},
                                 {"date", utf8(chatToolDate(meeting->startTime()))},
                                 {"summaryPreview",
                                  utf8(leadingGraphemes(texts.value(summaryOfMeeting.value(meeting->id())), 200))}});
        }
    }
    return Json{{"items", items}};
}

Json ChatTools::readSummary(const QString& meetingID) const {
    const std::shared_ptr<ModelContext> context = mainContext_ ? mainContext_() : nullptr;
    if (!context) return noStoreContext();
    const std::optional<QUuid> id = parseID(meetingID);
    if (!id) return errorResult(QStringLiteral("bad_input"), QStringLiteral("meetingID is not a valid UUID"));
    FetchDescriptor<Meeting> one(Meeting::Fields::id == *id);
    one.fetchLimit = 1;
    const auto meetings = context->fetch(one);
    if (!meetings) return errorResult(QStringLiteral("fetch_failed"), meetings.error().description());
    // One answer serves two cases, an unknown meeting and a meeting without a summary, so the
    // model can't tell them apart.
    const Json notFound = errorResult(QStringLiteral("not_found"), QStringLiteral("No summary for that meeting ID"));
    if (meetings->empty()) return notFound;
    const std::shared_ptr<Meeting> meeting = meetings->front();
    // The result has two layers: the outer one says whether the fetch worked, the inner pointer is
    // null when the meeting has no summary. They're tested in that order, as the pointer can be
    // read only after a successful fetch.
    const auto summary = meeting->fetchSummary();
    if (!summary) return errorResult(QStringLiteral("fetch_failed"), summary.error().description());
    if (!*summary) return notFound;
    const auto items = (*summary)->fetchActionItems({});
    if (!items) return errorResult(QStringLiteral("fetch_failed"), items.error().description());
    Json actionItems = Json::array();
    for (const auto& item : *items) actionItems.push_back(actionItemJSON(*item));
    return Json{{"meetingID", utf8(canonicalID(meeting->id()))},
                {"title", utf8(meeting->title())},
                {"date", utf8(chatToolDate(meeting->startTime()))},
                {"attendees", stringArray(meeting->attendeeNames())},
                {"summary", utf8((*summary)->summaryText())},
                {"keyDecisions", stringArray((*summary)->keyDecisions())},
                {"actionItems", actionItems},
                {"followUpTopics", stringArray((*summary)->followUpTopics())}};
}

// Newest means last generated, not latest period: a digest made today for last week comes before
// one made yesterday for yesterday.
Json ChatTools::listRecentDigests(int limit) const {
    const std::shared_ptr<ModelContext> context = mainContext_ ? mainContext_() : nullptr;
    if (!context) return noStoreContext();
    FetchDescriptor<Digest> newest;
    newest.sortBy = {Digest::Fields::generatedAt.descending()};
    newest.fetchLimit = limit;
    const auto digests = context->fetch(newest);
    if (!digests) return errorResult(QStringLiteral("fetch_failed"), digests.error().description());
    Json items = Json::array();
    for (const auto& digest : *digests) items.push_back(digestListItem(*digest));
    return Json{{"items", items}};
}

// The store is checked before the id, so without a store even a malformed id is answered with
// fetch_failed. Unlike the list, which cuts the summary to 200 characters, this returns it whole.
Json ChatTools::readDigest(const QString& digestID) const {
    const std::shared_ptr<ModelContext> context = mainContext_ ? mainContext_() : nullptr;
    if (!context) return noStoreContext();
    const std::optional<QUuid> id = parseID(digestID);
    if (!id) return errorResult(QStringLiteral("bad_input"), QStringLiteral("digestID is not a valid UUID"));
    FetchDescriptor<Digest> one(Digest::Fields::id == *id);
    one.fetchLimit = 1;
    const auto digests = context->fetch(one);
    if (!digests) return errorResult(QStringLiteral("fetch_failed"), digests.error().description());
    if (digests->empty()) return errorResult(QStringLiteral("not_found"), QStringLiteral("No digest with that ID"));
    // Refers to an object held by digests, which stays in scope until the answer has been built.
    const Digest& digest = *digests->front();
    return Json{{"digestID", utf8(canonicalID(digest.id()))},
                {"kind", utf8(digestKind(digest))},
                {"rangeStart", utf8(chatToolDate(digest.rangeStart()))},
                {"rangeEnd", utf8(chatToolDate(digest.rangeEnd()))},
                {"summary", utf8(digest.summaryText())},
                {"themes", stringArray(digest.themes())},
                {"decisions", stringArray(digest.decisions())},
                {"openActionItems", stringArray(digest.openActionItems())},
                {"peopleSummary", utf8(digest.peopleSummary())},
                {"meetingCount", digest.meetingCount()}};
}

}  // namespace quorix
