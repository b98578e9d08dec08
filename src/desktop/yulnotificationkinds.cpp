/*
 * Builds user-visible notification and alert texts from a kind number. Each kind's row names one
 * or two string ids and says what the given name is formatted into each part. compose finds the
 * row, makes the name valid UTF-8, and loads or formats each part through the string table. It
 * joins two parts with a blank line and stops at the first part that fails, returning that part's
 * error code.
 */
#include "desktop/yulnotificationkinds.h"

#include "common/utf8text.h"

namespace yul {

namespace {

// What a part of a message is formatted with.
enum class Arg { None, Name, FileName, FullPath };

// One row per kind: the string id and argument rule of the first part, and optionally of a second
// part.
struct Kind {
    int kind;
    int first;
    Arg firstArg;
    int second;  // 0: no second part
    Arg secondArg;
};

const Kind kNotifications[] = {
    {2, IDS_SAVED_TITLE, Arg::None, IDS_SAVED, Arg::Name},
    {3, IDS_NO_NETWORK_TITLE, Arg::None, IDS_NO_NETWORK, Arg::Name},
    {15, IDS_SAVE_ERROR_TITLE, Arg::None, IDS_SERVER_PROBLEM, Arg::Name},
};

const Kind kAlerts[] = {
    {4, IDS_LOCKED_BY_COLLABORATOR, Arg::Name, 0, Arg::None},
    {5, IDS_SAVE_LOCKED_BY_COLLABORATOR, Arg::Name, IDS_COPY_ON_DESKTOP, Arg::None},
    {6, IDS_CANNOT_SAVE_REASONS, Arg::Name, IDS_COPY_ON_DESKTOP, Arg::None},
    {8, IDS_CANNOT_SAVE_REASONS, Arg::FileName, IDS_SAVE_MANUALLY, Arg::FullPath},
    {9, IDS_UNSAVED_LOCAL_COPY, Arg::FileName, IDS_SAVE_MANUALLY, Arg::FullPath},
    {10, IDS_SAVE_LOCKED_BY_COLLABORATOR, Arg::FileName, IDS_SAVE_MANUALLY, Arg::FullPath},
    {11, IDS_CANNOT_OPEN, Arg::Name, IDS_CHECK_CONNECTION, Arg::None},
    {12, IDS_CANNOT_OPEN, Arg::Name, IDS_DELETED_FROM_TASK, Arg::None},
    {13, IDS_CANNOT_OPEN, Arg::Name, 0, Arg::None},
    {14, IDS_CANNOT_OPEN, Arg::Name, IDS_TRY_AGAIN, Arg::None},
    {16, IDS_OPEN_INTERNAL_ERROR, Arg::Name, IDS_RESTART_COMPUTER, Arg::None},
    {17, IDS_SAVE_INTERNAL_ERROR, Arg::FileName, IDS_SAVE_MANUALLY_AFTER_ERROR, Arg::FullPath},
    {18, IDS_CANNOT_OPEN, Arg::Name, IDS_PROXY_NOT_AUTHORIZED, Arg::None},
    {19, IDS_SAVE_PROXY_NOT_AUTHORIZED, Arg::Name, IDS_COPY_ON_DESKTOP, Arg::None},
    {20, IDS_SAVE_PROXY_NOT_AUTHORIZED, Arg::FileName, IDS_SAVE_MANUALLY, Arg::FullPath},
    {21, IDS_CANNOT_OPEN, Arg::Name, IDS_DISK_FULL, Arg::None},
    {22, IDS_UPLOAD_INTERRUPTED, Arg::Name, IDS_COPY_ON_DESKTOP, Arg::None},
};

// None loads the text unchanged, Name and FullPath format it with the given string, and FileName
// formats it with only the last path component of that string; the final return is reached only
// for a value outside the enum.
uint32_t part(const YulStringTable& table, int id, Arg arg, const std::string& given, std::string& out) {
    switch (arg) {
    case Arg::None:
        return table.load(id, out);
    case Arg::Name:
    case Arg::FullPath:
        return table.format(id, given, out);
    case Arg::FileName:
        return table.format(id, YulNotificationKinds::stripPath(given), out);
    }
    return YulStringTable::kErrorNotFound;
}

template <size_t N>
YulComposedMessage compose(const Kind (&kinds)[N], const YulStringTable& table, int kind, const std::string& given) {
    YulComposedMessage message;
    const Kind* entry = nullptr;
    // The loop does not break, so a later row with the same kind would win; in both tables each
    // kind appears once.
    for (const Kind& k : kinds)
        if (k.kind == kind)
            entry = &k;
    // An unknown kind returns known false with empty text and error 0, so callers show nothing.
    if (!entry)
        return message;
    message.known = true;
    // Names come from the network: the desktop only takes valid UTF-8.
    const std::string safe = Utf8Text::sanitize(given);
    std::string first, second;
    // The assignment inside the condition keeps the nonzero code; a failing first part leaves text
    // empty even though known is true.
    if ((message.error = part(table, entry->first, entry->firstArg, safe, first)))
        return message;
    // A second id of 0 skips the second part, so kind 4 yields only the formatted
    // collaborator-lock line.
    if (entry->second && (message.error = part(table, entry->second, entry->secondArg, safe, second)))
        return message;
    // If the second part loads as empty text, the first part is shown alone, without the blank
    // line.
    message.text = second.empty() ? first : first + "\n\n" + second;
    return message;
}

} // namespace

YulComposedMessage YulNotificationKinds::composeNotification(const YulStringTable& table, int kind,
                                                             const std::string& name) {
    return compose(kNotifications, table, kind, name);
}

YulComposedMessage YulNotificationKinds::composeAlert(const YulStringTable& table, int kind, const std::string& text) {
    return compose(kAlerts, table, kind, text);
}

} // namespace yul
