/*
 * Holds the agent's texts by id and hands them out either verbatim or with one argument
 * substituted. withSupportEmail builds the built-in table and splices the support address into two
 * texts when the table is built. load copies a text out by id. format loads a pattern, then
 * substitutes %s and %% in a single scan, failing on any other conversion.
 */
#include "desktop/yulstringtable.h"

#include <utility>

namespace yul {

YulStringTable YulStringTable::withSupportEmail(const std::string& supportEmail) {
    return YulStringTable({
        {9001, "\"%s\" is opening"},
        {9002, "File is saved to Tandrel"},
        {9003, "\"%s\" has been successfully saved to Tandrel."},
        {9004, "No network connectivity"},
        {9005, "\"%s\" could not be saved to Tandrel because you are not connected to the Internet."},
        {9006, "The file \"%s\" is locked by a collaborator."},
        {9008, "\"%s\" could not be saved to Tandrel because it is locked by a collaborator."},
        {9009, "You have a local copy of the file \"%s\" with changes that have not been saved to Tandrel."},
        {9010, "Cannot save the file \"%s\" to Tandrel due to one of the following reasons:\n"
               "- The file was edited by another user\n"
               "- The file was deleted from the task\n"
               "- The task was deleted\n"
               "- The editing session has expired\n"},
        {9011, "A copy of the file has been saved to your desktop."},
        {9012, "Please save your file manually from %s."},
        {9013, "Cannot open \"%s\""},
        {9014, "Check Internet connection."},
        {9015, "The file has been deleted from the Tandrel task."},
        // The address is data, not format: a "%" in it must stay as it is.
        {9017, "Please try again. If the problem persists, please contact " + supportEmail + "."},
        {9018, "File save error"},
        {9019, "\"%s\" could not be saved to Tandrel because of a server problem. We will keep trying."},
        {9020, "Cannot open \"%s\" because of internal error."},
        {9021, "Try restarting your computer. If the problem persists, please contact " + supportEmail + "."},
        {9022, "Cannot save \"%s\" to Tandrel because of internal error."},
        {9023, "Please save your file manually from %s."},
        {9024, "You are not authorized to connect to a proxy server. Please contact your system administrator."},
        {9025, "\"%s\" could not be saved to Tandrel because you are not authorized to connect to a proxy server. "
               "Please contact your system administrator."},
        {9026, "Disk is full. To make more space available on your disk delete some files."},
        {9027, "\"%s\" is not saved to Tandrel because upload was interrupted."},
    });
}

YulStringTable::YulStringTable(std::map<int, std::string> texts) : m_texts(std::move(texts)) {}

// On a missing id, out is left untouched and the not-found code is returned.
uint32_t YulStringTable::load(int id, std::string& out) const {
    auto it = m_texts.find(id);
    if (it == m_texts.end())
        return kErrorNotFound;
    out = it->second;
    return 0;
}

uint32_t YulStringTable::format(int id, const std::string& argument, std::string& out) const {
    std::string pattern;
    // A missing id passes the load error through unchanged.
    if (uint32_t error = load(id, pattern))
        return error;
    std::string result;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            result += pattern[i];
            continue;
        }
        // Every %s receives the same argument, so a pattern with two would repeat it; the argument
        // is appended as it is, so a % inside it is never read as a conversion.
        if (i + 1 < pattern.size() && pattern[i + 1] == 's')
            result += argument;
        else if (i + 1 < pattern.size() && pattern[i + 1] == '%')
            result += '%';
        else
            return kErrorBadFormat;
        // Skips the character after % that was consumed as the conversion letter; for example,
        // "100%% %s" with "x" gives "100% x".
        ++i;
    }
    // out is written only after the whole pattern has converted, so a failure never leaves partial
    // text in it.
    out = result;
    return 0;
}

} // namespace yul
