// TandrelDocumentEditorSupportTool: shows what support needs to know about the
// installation and saves it as a zip archive.
#include "supporttool/supportdialog.h"
#include "win/ui/application.h"

#include <boost/nowide/filesystem.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <memory>

int main() {
    // File names are UTF-8 inside, whatever the system's own form.
    boost::nowide::nowide_filesystem();
    log4cplus::Initializer logging;
    // The tool has no log of its own: problems go to standard error (nowhere for
    // the Windows program, which has no console).
    log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true));
    console->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%-5p %c - %m%n")));
    log4cplus::Logger::getRoot().addAppender(console);
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::WARN_LOG_LEVEL);

    win::ui::Application& application = win::ui::Application::instance();
    {
        yul::SupportDialog dialog;
        if (dialog.create())
            application.run();
    }
    return 0;
}
