/* The desktop calendar bridge: five plain C functions between the core and
 * the machine's own calendar store. On Linux they speak to Evolution Data
 * Server (the store GNOME Calendar, Evolution and the desktop's online
 * accounts share); a macOS build puts EventKit behind the same functions.
 *
 * Every answer is one compact JSON text, {"ok":true,"value":...} or
 * {"ok":false,"error":"..."}, allocated with the C allocator; release it with
 * apple_calendar_free. A null answer means the copy could not be allocated.
 * Input strings are UTF-8 and may be null, which counts as the empty string.
 * Dates go in as ISO 8601 texts with a zone designator or offset and come out
 * in GMT ending in "Z". Every call opens the store afresh, keeps nothing and
 * gives up after a bounded wait, so no call can hang the caller. */
#ifndef VELMORA_CALENDAR_BRIDGE_H
#define VELMORA_CALENDAR_BRIDGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* value: "Apple Calendar ready" when the store answers with a calendar. */
char* apple_calendar_check_status(void);

/* Always ok: the diagnostic object with `ready` and `message` added. */
char* apple_calendar_debug_status(void);

/* value: the events of one calendar (id or exact title; empty or "primary"
 * for the default) or of every calendar when none matches, between the two
 * times (now and now + 30 days when absent), by start time, at most
 * max_count (20 when 0 or less, never more than 100). */
char* apple_calendar_list_events(const char* calendar_id, const char* time_min, const char* time_max, int max_count);

/* value: the saved event. */
char* apple_calendar_create_event(const char* calendar_id, const char* summary, const char* description,
                                  const char* location, const char* start, const char* end);

/* Releases an answer; null is allowed. */
void apple_calendar_free(char* text);

#ifdef __cplusplus
}
#endif

#endif
