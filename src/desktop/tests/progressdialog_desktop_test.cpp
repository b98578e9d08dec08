#include "desktop/progressdialog.h"
#include "win/ui/application.h"
#include "win/ui/dialogwindow.h"
#include "win/ui/tests/desktoptestsupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <gdk/gdkx.h>

using namespace yul;
using desktoptest::pumpUntil;
using win::ui::Application;

namespace {

// What the window tells the window manager, as the X server holds it.
class WindowProperties {
public:
    explicit WindowProperties(GtkWidget* window) : m_window(gtk_widget_get_window(window))
    {
        gdk_display_sync(gdk_window_get_display(m_window));
    }

    std::vector<std::string> atoms(const char* property) const
    {
        std::vector<std::string> names;
        GdkAtom type = GDK_NONE;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (!gdk_property_get(m_window, gdk_atom_intern(property, FALSE), gdk_atom_intern("ATOM", FALSE), 0, 64,
                              FALSE, &type, &format, &length, &data))
            return names;
        const GdkAtom* atoms = reinterpret_cast<const GdkAtom*>(data);
        for (size_t i = 0; i < static_cast<size_t>(length) / sizeof(GdkAtom); ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            names.push_back(name);
            g_free(name);
        }
        g_free(data);
        return names;
    }

    std::vector<unsigned long> cardinals(const char* property) const
    {
        std::vector<unsigned long> values;
        GdkAtom type = GDK_NONE;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (!gdk_property_get(m_window, gdk_atom_intern(property, FALSE), GDK_NONE, 0, 64, FALSE, &type, &format,
                              &length, &data))
            return values;
        const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + static_cast<size_t>(length) / sizeof(unsigned long));
        g_free(data);
        return values;
    }

    std::string text(const char* property) const
    {
        GdkAtom type = GDK_NONE;
        gint format = 0, length = 0;
        guchar* data = nullptr;
        if (!gdk_property_get(m_window, gdk_atom_intern(property, FALSE), GDK_NONE, 0, 1024, FALSE, &type, &format,
                              &length, &data))
            return std::string();
        std::string out(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
        g_free(data);
        return out;
    }

private:
    GdkWindow* m_window;
};

std::vector<unsigned long> rootCardinals(const char* property)
{
    GdkWindow* root = gdk_get_default_root_window();
    gdk_display_sync(gdk_window_get_display(root));
    std::vector<unsigned long> values;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(root, gdk_atom_intern(property, FALSE), GDK_NONE, 0, 1024, FALSE, &type, &format, &length,
                          &data))
        return values;
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    values.assign(items, items + static_cast<size_t>(length) / sizeof(unsigned long));
    g_free(data);
    return values;
}

// The window the window manager has given the front to, or 0.
unsigned long activeWindow()
{
    const std::vector<unsigned long> active = rootCardinals("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

// A window manager on the test's own X server, for the life of the object.
class WindowManager {
public:
    explicit WindowManager(const char* program)
    {
        const gchar* argv[] = {program, "--sm-disable", nullptr};
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                           &m_pid, &error)) {
            ADD_FAILURE() << "cannot start " << program << ": " << error->message;
            g_clear_error(&error);
        }
    }
    ~WindowManager()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool waitUntilRunning()
    {
        return m_pid > 0 && pumpUntil([] { return !rootCardinals("_NET_SUPPORTING_WM_CHECK").empty(); });
    }

private:
    GPid m_pid = 0;
};

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

// The progress dialog is a normal window: a title bar with the product's
// caption, the window menu and a minimise box (no maximise box, no close
// button, not resizable), never kept above other windows. These are the hints
// the window manager reads, checked on the X server without one.
TEST(ProgressDialogWindowTest, IsANormalCaptionedWindowNotKeptAbove)
{
    ASSERT_TRUE(Application::instance().openDisplay()) << "needs a display (run through run-headless.sh)";
    ProgressDialog dialog("\"Report.docx\" is opening");
    ASSERT_NE(nullptr, dialog.window());
    dialog.show();
    GtkWidget* window = static_cast<GtkWidget*>(dialog.window()->hwnd());
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(window); }));

    const WindowProperties properties(window);
    EXPECT_EQ("Tandrel Document Editor", properties.text("_NET_WM_NAME"));
    EXPECT_EQ(std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NORMAL"}, properties.atoms("_NET_WM_WINDOW_TYPE"));
    EXPECT_FALSE(has(properties.atoms("_NET_WM_STATE"), "_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));

    // _MOTIF_WM_HINTS: flags, functions, decorations (the Motif window manager's bits).
    enum { Functions = 1, Decorations = 2 };
    enum { FuncAll = 1, FuncResize = 2, FuncMove = 4, FuncMinimize = 8, FuncMaximize = 16, FuncClose = 32 };
    enum { DecorAll = 1, DecorBorder = 2, DecorResize = 4, DecorTitle = 8, DecorMenu = 16, DecorMinimize = 32,
           DecorMaximize = 64 };
    const std::vector<unsigned long> hints = properties.cardinals("_MOTIF_WM_HINTS");
    ASSERT_GE(hints.size(), 3u) << "no window manager hints";
    EXPECT_EQ(unsigned(Functions | Decorations), hints[0] & (Functions | Decorations));
    EXPECT_EQ(unsigned(FuncMove | FuncMinimize), hints[1]) << "functions " << hints[1];
    EXPECT_EQ(unsigned(DecorBorder | DecorTitle | DecorMenu | DecorMinimize), hints[2]) << "decorations " << hints[2];

    dialog.close();
}

// With a window manager: the dialog gets a title bar and may be minimised but
// not maximised, comes to the front as it opens, and lets the application
// being opened come up above it.
TEST(ProgressDialogWindowTest, UnderAWindowManagerTheApplicationComesUpAboveIt)
{
    gchar* openbox = g_find_program_in_path("openbox");
    if (!openbox)
        GTEST_SKIP() << "no window manager (openbox) installed";
    ASSERT_TRUE(Application::instance().openDisplay()) << "needs a display (run through run-headless.sh)";
    WindowManager manager(openbox);
    g_free(openbox);
    ASSERT_TRUE(manager.waitUntilRunning()) << "openbox did not start";

    ProgressDialog dialog("\"Report.docx\" is opening");
    ASSERT_NE(nullptr, dialog.window());
    dialog.show();
    GtkWidget* window = static_cast<GtkWidget*>(dialog.window()->hwnd());
    const unsigned long dialogId = GDK_WINDOW_XID(gtk_widget_get_window(window));
    ASSERT_TRUE(pumpUntil([&] { return activeWindow() == dialogId; })) << "the dialog did not come to the front";
    const WindowProperties properties(window);
    std::vector<unsigned long> frame;
    ASSERT_TRUE(pumpUntil([&] { return (frame = properties.cardinals("_NET_FRAME_EXTENTS")).size() == 4; }));
    EXPECT_GT(frame[2], 10u) << "no title bar";
    const std::vector<std::string> actions = properties.atoms("_NET_WM_ALLOWED_ACTIONS");
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_MINIMIZE"));
    EXPECT_TRUE(has(actions, "_NET_WM_ACTION_MOVE"));
    // Openbox keeps its close button whatever a window asks (the dialog
    // refuses the request itself), so close is not among the checks.
    for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(has(actions, refused)) << refused;
    desktoptest::saveScreenshot("progress-dialog-window");

    // The application being opened comes up; the dialog neither stays above it
    // nor takes the front back while its progress moves.
    GtkWidget* application = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(application), "Report.docx - Writer");
    gtk_window_set_default_size(GTK_WINDOW(application), 640, 420);
    gtk_window_set_position(GTK_WINDOW(application), GTK_WIN_POS_CENTER);
    gtk_widget_show(application);
    gtk_window_present(GTK_WINDOW(application));
    const unsigned long applicationId = [&] {
        pumpUntil([&] { return gtk_widget_get_mapped(application); });
        return GDK_WINDOW_XID(gtk_widget_get_window(application));
    }();
    ASSERT_TRUE(pumpUntil([&] { return activeWindow() == applicationId; }));
    dialog.setRange(0, 1000);
    for (int position = 100; position <= 1000; position += 100) {
        dialog.setPosition(position);
        desktoptest::pumpFor(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(applicationId, activeWindow());
    const std::vector<unsigned long> stacking = rootCardinals("_NET_CLIENT_LIST_STACKING");
    const auto dialogAt = std::find(stacking.begin(), stacking.end(), dialogId);
    const auto applicationAt = std::find(stacking.begin(), stacking.end(), applicationId);
    ASSERT_NE(stacking.end(), dialogAt);
    ASSERT_NE(stacking.end(), applicationAt);
    EXPECT_LT(dialogAt, applicationAt) << "the dialog stays above the application";
    desktoptest::saveScreenshot("progress-dialog-below-application");
    gtk_widget_destroy(application);
    dialog.close();
}
