// The calendar proxy's replies: a list page of calendars or events and every event in it (held to
// its bounds), the grant of a code exchange, the error text of a failed call, and the stored
// accounts list.
#include "account/calendar_proxy_client.h"
#include "account/calendar_records.h"
#include "calendar/calendar_cuts.h"
#include "fuzz/qt_quiet.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quorix;
    fuzz::silenceQtMessages();
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QString& resource : {QStringLiteral("calendars"), QStringLiteral("events")}) {
        const auto page = CalendarProxyClient::parsePage(200, body, resource);
        if (!page) continue;
        std::vector<CalendarEvent> events;
        CalendarCuts cuts;
        for (const nlohmann::json& element : (*page)["data"]) {
            if (std::optional<CalendarEvent> event = parseEvent(element)) {
                cuts.bound(*event);
                events.push_back(std::move(*event));
            }
        }
        (void)deduplicatedEvents(events);
    }
    (void)CalendarProxyClient::validateResponse(500, body, QStringLiteral("Token exchange"));
    (void)CalendarProxyClient::parseGrant(body);
    (void)decodeAccounts(body);
    return 0;
}
