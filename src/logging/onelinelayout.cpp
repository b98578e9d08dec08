#include "onelinelayout.h"

#include <log4cplus/spi/loggingevent.h>

#include <cstdio>

namespace yul {

namespace {

// A copy of the event that gives the escaped message to the pattern. The copy
// keeps the thread, time and logger of the original; appenders format on the
// logging thread, so the thread it reports is the logging thread.
class EscapedEvent : public log4cplus::spi::InternalLoggingEvent {
public:
    EscapedEvent(const log4cplus::spi::InternalLoggingEvent& event, std::string message)
        : log4cplus::spi::InternalLoggingEvent(event), m_escaped(std::move(message))
    {
    }
    const log4cplus::tstring& getMessage() const override { return m_escaped; }

private:
    std::string m_escaped;
};

bool isEscaped(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Lead and continuation bytes of the C1 controls and of U+2028/U+2029.
bool isC1(const std::string& text, size_t i)
{
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}
bool isLineSeparator(const std::string& text, size_t i)
{
    return static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) == 0x80 &&
           (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
}

bool needsEscaping(const std::string& text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (isEscaped(static_cast<unsigned char>(text[i])) || isC1(text, i) || isLineSeparator(text, i))
            return true;
    return false;
}

} // namespace

OneLineLayout::OneLineLayout(const std::string& pattern) : log4cplus::PatternLayout(pattern) {}

void OneLineLayout::formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event)
{
    if (!needsEscaping(event.getMessage())) {
        log4cplus::PatternLayout::formatAndAppend(output, event);
        return;
    }
    log4cplus::PatternLayout::formatAndAppend(output, EscapedEvent(event, escapeControls(event.getMessage())));
}

std::string OneLineLayout::escapeControls(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 16);
    char buffer[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (isEscaped(c)) {
            std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
            out += buffer;
        } else if (isC1(text, i)) {
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            out += buffer;
            i += 1;
        } else if (isLineSeparator(text, i)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace yul
