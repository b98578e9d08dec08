/*
 * Shows the GTK save dialog for SaveFileDialog. show() needs a display and builds a file chooser
 * from the object's title, owner and overwrite flag. It adds one GTK filter per filter pair, with
 * each ';'-separated pattern, and presets the initial name. gtk_dialog_run then runs it modally.
 * Only an accepted local file name is kept, with the default extension added; on cancel fileName()
 * keeps its earlier value.
 */
#include "win/ui/filedialog.h"

#include "win/ui/application.h"

#include <gtk/gtk.h>
#include <log4cplus/loggingmacros.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/classification.hpp>

namespace win {
namespace ui {

bool SaveFileDialog::show() {
    if (!Application::instance().openDisplay()) {
        LOG4CPLUS_INFO(m_logger, "No display for the save dialog");
        return false;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(m_title.c_str(), m_owner ? GTK_WINDOW(m_owner) : nullptr,
                                                    GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // OFN_OVERWRITEPROMPT is the only flag read here; it turns on GTK's own confirmation for an
    // existing file.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, (m_flags & OFN_OVERWRITEPROMPT) != 0);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& entry : parseFilter(m_filter)) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, entry.first.c_str());
        std::vector<std::string> patterns;
        // Empty pieces, from doubled or trailing ';', are skipped below, so they add no empty
        // pattern.
        boost::algorithm::split(patterns, entry.second, boost::algorithm::is_any_of(";"));
        for (const auto& pattern : patterns)
            if (!pattern.empty())
                gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    if (!m_initialName.empty()) {
        // A name with '/' is taken as a path and selects that file in its folder. A bare name only
        // fills the name field.
        if (m_initialName.find('/') != std::string::npos)
            gtk_file_chooser_set_filename(chooser, m_initialName.c_str());
        else
            gtk_file_chooser_set_current_name(chooser, m_initialName.c_str());
    }

    bool chosen = false;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // An accepted dialog may still give no local file name, which then counts as no choice.
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            m_fileName = withDefaultExtension(name, m_defaultExtension);
            g_free(name);
            chosen = true;
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

} // namespace ui
} // namespace win
