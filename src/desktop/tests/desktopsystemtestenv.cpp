#include "desktopsystemtestenv.h"

#include "win/ui/application.h"

#include <sys/stat.h>

namespace desktoptest {

DesktopSystemEnvironment* DesktopSystemEnvironment::instance = nullptr;

namespace {

const char kRecorder[] = R"SH(#!/bin/sh
# Records how this application was started (arguments, descriptors and
# environment), beside the document it was given.
# The descriptors are listed first, by a child that writes its own file, so
# that no redirection of the shell's shows up among them.
out="$1.launched"
find /proc/$$/fd -mindepth 1 -maxdepth 1 -fprintf "$out.fds" 'fd %f %l\n'
{ echo "pid $$"; for a in "$@"; do echo "arg $a"; done; cat "$out.fds"; env | sed 's/^/env /'; } > "$out.tmp"
mv "$out.tmp" "$out"
)SH";

void writeApp(const fs::path& applications, const std::string& id, const std::string& name, const fs::path& program,
              const std::string& mime)
{
    writeFile(applications / (id + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                                                    program.string() + " %f\nMimeType=" + mime + ";\n");
}

} // namespace

void DesktopSystemEnvironment::SetUp()
{
    instance = this;
    root_ = fs::temp_directory_path() / fs::unique_path("desktop-system-%%%%-%%%%");
    const fs::path data = root_ / "data", config = root_ / "config", applications = data / "applications";
    fs::create_directories(applications);
    fs::create_directories(config / "libreoffice" / "4" / "user");
    fs::create_directories(root_ / "bin");

    for (const fs::path& app : {fakeWord(), plainNotes()}) {
        writeFile(app, kRecorder);
        ::chmod(app.c_str(), 0755);
    }
    const std::string docx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
    writeApp(applications, "tandrel-fakeword", "Fake Word", fakeWord(), docx);
    writeApp(applications, "tandrel-plainnotes", "Plain Notes", plainNotes(), "text/plain");
    writeFile(config / "mimeapps.list", "[Default Applications]\n" + docx + "=tandrel-fakeword.desktop\n"
                                        "text/plain=tandrel-plainnotes.desktop\n"
                                        "application/vnd.oasis.opendocument.text=libreoffice-writer.desktop\n");
    ASSERT_EQ(std::system(("update-desktop-database " + applications.string()).c_str()), 0);
    // A profile past LibreOffice's first start, shared with the end-to-end tests.
    fs::copy_file(LIBREOFFICE_TEST_PROFILE, config / "libreoffice" / "4" / "user" / "registrymodifications.xcu",
                  fs::copy_option::overwrite_if_exists);

    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The agent's own environment, as its user-interface thread prepares it
    // for a display it may open later.
    ::unsetenv("GDK_GL");
    win::ui::Application::prepareEnvironment();

    // Started applications are reaped by a child watch on the default main
    // context; in the agent the user-interface thread runs it.
    loop_ = g_main_loop_new(nullptr, FALSE);
    loopThread_ = std::thread([this] { g_main_loop_run(loop_); });
}

void DesktopSystemEnvironment::TearDown()
{
    // Quit from inside the loop, so a loop that has not begun yet still ends.
    g_idle_add([](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; },
               loop_);
    loopThread_.join();
    g_main_loop_unref(loop_);
    boost::system::error_code ec;
    fs::remove_all(root_, ec);
}

static ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new DesktopSystemEnvironment);

} // namespace desktoptest
