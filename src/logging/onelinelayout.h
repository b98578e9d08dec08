#pragma once

#include <log4cplus/layout.h>

#include <string>

namespace yul {

// The log's line layout, with one guarantee on top: every event is one line.
// Messages carry text from outside (a page's MIME type, document and user ids,
// file names); a line break in them would start a line that looks like one
// the agent wrote. Control characters in the message are therefore written as
// escapes: \n, \r and \t, \xHH for the other C0 controls and DEL, \u00HH for
// the C1 controls (U+0080 to U+009F, NEL among them), \u2028 and \u2029 for
// the Unicode line and paragraph separators. Everything else, backslashes and
// invalid UTF-8 included, is written as it is.
class OneLineLayout : public log4cplus::PatternLayout {
public:
    explicit OneLineLayout(const std::string& pattern);

    void formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event) override;

    // The message as it is written.
    static std::string escapeControls(const std::string& text);
};

} // namespace yul
