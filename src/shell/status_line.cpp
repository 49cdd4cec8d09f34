/*
 * Turns a snapshot of the recording and meeting state into one text and colour, without keeping
 * any state between calls.
 */
#include "shell/status_line.h"

#include <QStringList>

namespace quorix {
namespace {

// The stored meeting types that are real meetings rather than a conversation picked up by speech.
bool isMeetingTypeOtherThanConversation(const QString& raw) {
    // Matched exactly, including case, so an unknown spelling is treated like a conversation.
    static const QStringList meetingTypes{
        QStringLiteral("inPersonMeeting"), QStringLiteral("virtualMeeting"), QStringLiteral("hybridMeeting"),
        QStringLiteral("phoneCall"),       QStringLiteral("presentation"),   QStringLiteral("virtual"),
        QStringLiteral("inPerson"),        QStringLiteral("hybrid")};
    return meetingTypes.contains(raw);
}

}  // namespace

bool isInActiveMeeting(const StatusInputs& inputs) {
    if (!inputs.isInMeeting) {
        return false;
    }
    if (!inputs.currentMeeting) {
        return true;
    }
    return isMeetingTypeOtherThanConversation(inputs.currentMeeting->meetingTypeRaw);
}

// The order of the tests decides. A detected meeting of type "conversation" falls through to the
// recording tests, and a recording issue counts only while isRecording is set; otherwise the line
// reads "Stopped".
StatusLine statusLineFor(const StatusInputs& inputs) {
    if (inputs.isPaused) {
        return {QStringLiteral("Paused"), QxColor::warning};
    }
    if (isInActiveMeeting(inputs)) {
        // A meeting can be detected before its details exist; the line then reads "In Meeting:
        // ...".
        const QString title = inputs.currentMeeting ? inputs.currentMeeting->title : QStringLiteral("...");
        return {QStringLiteral("In Meeting: ") + title, QxColor::recording};
    }
    if (inputs.isRecording && inputs.recordingIssue) {
        return {QStringLiteral("Not Recording"), QxColor::warning};
    }
    if (inputs.isRecording) {
        return {QStringLiteral("Recording"), QxColor::recording};
    }
    return {QStringLiteral("Stopped"), QxColor::textTertiary};
}

}  // namespace quorix
