/*
 * Holds the parts of the file dialogs that do not depend on the platform. The constructor stores
 * the owner, filter text and flags, and two static helpers turn the NUL-separated filter into
 * description/pattern pairs and add a default extension to a chosen name. SaveFileDialog here only
 * renames the logger and sets its title; show() is defined per platform.
 */
#include "win/ui/filedialog.h"

namespace win {
namespace ui {

FileDialog::FileDialog(WindowHandle owner, const std::string& filter, uint32_t flags)
    : m_logger(log4cplus::Logger::getInstance("FileDialog")), m_owner(owner), m_filter(filter), m_flags(flags) {}

FileDialog::~FileDialog() = default;

// Splits at each NUL. A trailing NUL adds no empty part, and two NULs in a row stop the scan. A
// lone last part has no partner and is dropped: "Zip\0*.zip\0Any\0" gives one pair.
std::vector<std::pair<std::string, std::string>> FileDialog::parseFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size()) {
        size_t end = filter.find('\0', start);
        if (end == std::string::npos)
            end = filter.size();
        if (end == start)
            break;  // an empty part ends the list
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
        pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

std::string FileDialog::withDefaultExtension(const std::string& name, const std::string& extension) {
    if (extension.empty() || name.empty())
        return name;
    size_t slash = name.find_last_of('/');
    std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    // A dot in the first position does not count, so ".profile" becomes ".profile.zip" while "a.b"
    // stays as it is. Only '/' separates components.
    if (last.empty() || last.find('.', 1) != std::string::npos)
        return name;
    return name + "." + extension;
}

SaveFileDialog::SaveFileDialog(WindowHandle owner, const std::string& filter, uint32_t flags)
    : FileDialog(owner, filter, flags) {
    m_logger = log4cplus::Logger::getInstance("SaveFileDialog");
    m_title = "Save file";
}

SaveFileDialog::~SaveFileDialog() = default;

} // namespace ui
} // namespace win
