#pragma once

#include "win/ui/windowtypes.h"

#include <log4cplus/logger.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace win {
namespace ui {

// A system file dialog. The filter text is the Windows form: pairs of a
// description and a pattern list ("*.zip;*.ZIP"), each ending with a NUL, e.g.
// std::string("Zip archive\0*.zip\0", 18).
class FileDialog {
public:
    FileDialog(WindowHandle owner, const std::string& filter, uint32_t flags);
    virtual ~FileDialog();

    // Runs the dialog; true with fileName set when the user chose a file.
    virtual bool show() = 0;

    // Added to a chosen name that has no extension (without the dot).
    void setDefaultExtension(const std::string& extension) { m_defaultExtension = extension; }
    // The name proposed when the dialog opens (a file name or a full path).
    void setInitialName(const std::string& name) { m_initialName = name; }
    const std::string& fileName() const { return m_fileName; }

    // The description/pattern pairs of the filter text.
    static std::vector<std::pair<std::string, std::string>> parseFilter(const std::string& filter);
    // name, or name with "." + extension when its last component has no extension.
    static std::string withDefaultExtension(const std::string& name, const std::string& extension);

protected:
    log4cplus::Logger m_logger;
    WindowHandle m_owner;
    std::string m_filter;
    uint32_t m_flags;
    std::string m_title;
    std::string m_defaultExtension;
    std::string m_initialName;
    std::string m_fileName;
};

// The save dialog, titled "Save file". With OFN_OVERWRITEPROMPT it asks before
// an existing file is chosen.
class SaveFileDialog : public FileDialog {
public:
    SaveFileDialog(WindowHandle owner, const std::string& filter, uint32_t flags);
    ~SaveFileDialog() override;

    // Modal: runs a nested loop on the user-interface thread until answered.
    bool show() override;
};

} // namespace ui
} // namespace win
