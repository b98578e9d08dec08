// The launcher's desktop on Linux: associations and starting through GIO, the
// started application's windows through X11 (xcb, so that a window vanishing
// under us is an error reply rather than a process-wide Xlib error handler),
// open documents through the process table.
#include "desktop/yulappplatform.h"

#include "desktop/isknownappextension.h"

#include "desktop/processtable.h"
#include "desktop/runningdocumentprobe.h"
#include "win/ui/application.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace yul {

namespace {

template <typename T>
struct GFreeDeleter {
    void operator()(T* p) const { g_free(p); }
};
typedef std::unique_ptr<gchar, GFreeDeleter<gchar>> GString_;

struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};

// The environment an application starts with: ours, less what the agent set
// for itself alone (GDK_GL=disable would take OpenGL from the user's programs).
std::unique_ptr<GAppLaunchContext, GObjectDeleter> launchContext()
{
    std::unique_ptr<GAppLaunchContext, GObjectDeleter> context(g_app_launch_context_new());
    for (const std::string& name : win::ui::Application::privateEnvironment())
        g_app_launch_context_unsetenv(context.get(), name.c_str());
    return context;
}

// The type GIO guesses from the file name alone, so that association follows
// the extension as it does for the office applications we know.
GString_ contentTypeFor(const std::string& fileName)
{
    gboolean uncertain = FALSE;
    return GString_(g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain));
}

std::unique_ptr<GAppInfo, GObjectDeleter> defaultAppFor(const std::string& fileName)
{
    GString_ type = contentTypeFor(fileName);
    if (!type)
        return nullptr;
    return std::unique_ptr<GAppInfo, GObjectDeleter>(g_app_info_get_default_for_type(type.get(), FALSE));
}

void reapChild(GPid pid, gint /*status*/, gpointer /*data*/)
{
    g_spawn_close_pid(pid);
}

void rememberPid(GDesktopAppInfo* /*app*/, GPid pid, gpointer data)
{
    *static_cast<GPid*>(data) = pid;
}

// --- X11 ---

class XConnection {
public:
    XConnection()
    {
        // Windows of a Wayland session are not ours to see through X11.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        if (session && std::strcmp(session, "wayland") == 0)
            return;
        if (!std::getenv("DISPLAY"))
            return;
        int screenNumber = 0;
        c_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(c_)) {
            xcb_disconnect(c_);
            c_ = nullptr;
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(c_);
            c_ = nullptr;
            return;
        }
        root_ = it.data->root;
    }
    ~XConnection()
    {
        if (c_)
            xcb_disconnect(c_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    bool ok() const { return c_ != nullptr; }
    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name) const
    {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    }

    // 32-bit values of a window property; empty when it is missing or the window is gone.
    std::vector<uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, 4096), nullptr);
        if (r && r->format == 32) {
            const uint32_t* data = static_cast<const uint32_t*>(xcb_get_property_value(r));
            values.assign(data, data + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return values;
    }

    // The top-level windows: the window manager's client list, or without a
    // window manager the root's children.
    std::vector<xcb_window_t> topLevels() const
    {
        std::vector<uint32_t> listed = cardinals(root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
        if (!listed.empty())
            return std::vector<xcb_window_t>(listed.begin(), listed.end());
        std::vector<xcb_window_t> children;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (r) {
            const xcb_window_t* data = xcb_query_tree_children(r);
            children.assign(data, data + xcb_query_tree_children_length(r));
        }
        std::free(r);
        return children;
    }

    bool hasWindowManager() const { return !cardinals(root_, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW).empty(); }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
};

class YulAppPlatformLinux : public IYulAppPlatform {
public:
    YulAppPlatformLinux() : logger_(log4cplus::Logger::getInstance("YulAppPlatformLinux")) {}

    bool friendlyAppName(const std::string& extension, std::string& name) override
    {
        std::unique_ptr<GAppInfo, GObjectDeleter> app = defaultAppFor("document" + extension);
        if (!app)
            return false;
        const char* text = g_app_info_get_name(app.get());
        if (!text)
            return false;
        name = text;
        return true;
    }

    Start start(const boost::filesystem::path& document) override
    {
        Start result;
        std::unique_ptr<GAppInfo, GObjectDeleter> app = defaultAppFor(document.filename().string());
        if (!app || !G_IS_DESKTOP_APP_INFO(app.get())) {
            // What GIO itself answers for a file nothing is registered for.
            result.errorCode = G_IO_ERROR_NOT_SUPPORTED;
            LOG4CPLUS_DEBUG_FMT(logger_, "No application is registered as handling '%s'",
                                document.filename().string().c_str());
            return result;
        }
        GError* error = nullptr;
        GString_ uri(g_filename_to_uri(document.string().c_str(), nullptr, &error));
        if (!uri) {
            result.errorCode = error ? error->code : -1;
            g_clear_error(&error);
            return result;
        }
        GList uris{};
        uris.data = uri.get();
        GPid pid = 0;
        std::unique_ptr<GAppLaunchContext, GObjectDeleter> context = launchContext();
        // GLib closes every descriptor above standard error in the child, so
        // the application inherits none of ours.
        const gboolean ok = g_desktop_app_info_launch_uris_as_manager(
            G_DESKTOP_APP_INFO(app.get()), &uris, context.get(),
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
            &rememberPid, &pid, &error);
        if (!ok) {
            result.errorCode = error ? error->code : -1;
            LOG4CPLUS_DEBUG_FMT(logger_, "Starting the application failed: %s", error ? error->message : "");
            g_clear_error(&error);
            return result;
        }
        result.started = true;
        result.pid = pid;
        if (pid > 0)
            g_child_watch_add(pid, &reapChild, nullptr);
        if (const char* exe = g_app_info_get_executable(app.get())) {
            GString_ found(g_find_program_in_path(exe));
            if (found)
                result.executable = found.get();
        }
        return result;
    }

    std::vector<Window> waitForWindows(int pid, std::chrono::milliseconds timeout) override
    {
        std::vector<Window> windows;
        XConnection x;
        if (!x.ok())
            return windows;
        const xcb_atom_t pidAtom = x.atom("_NET_WM_PID");
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::vector<pid_t> family = ProcessTable::snapshot().withDescendants(pid);
            const std::set<uint32_t> pids(family.begin(), family.end());
            for (xcb_window_t w : x.topLevels()) {
                std::vector<uint32_t> owner = x.cardinals(w, pidAtom, XCB_ATOM_CARDINAL);
                if (!owner.empty() && pids.count(owner.front()))
                    windows.push_back(w);
            }
            if (!windows.empty() || std::chrono::steady_clock::now() >= deadline)
                return windows;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void activate(Window window) override
    {
        XConnection x;
        if (!x.ok())
            return;
        const xcb_window_t w = static_cast<xcb_window_t>(window);
        if (x.hasWindowManager()) {
            // Ask the window manager, as a pager would (source 2), so that
            // focus-stealing prevention lets it through.
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = w;
            event.type = x.atom("_NET_ACTIVE_WINDOW");
            event.data.data32[0] = 2;
            event.data.data32[1] = XCB_CURRENT_TIME;
            xcb_send_event(x.get(), 0, x.root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char*>(&event));
        } else {
            const uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(x.get(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
        }
        free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr)); // round trip: delivered
    }

    std::unique_ptr<IRunningDocumentProbe> createProbe() override
    {
        return std::unique_ptr<IRunningDocumentProbe>(new RunningDocumentProbe);
    }

private:
    log4cplus::Logger logger_;
};

} // namespace

const std::vector<std::string>& knownAppWords()
{
    // Word-processing, spreadsheet, presentation, database and drawing
    // programs, and LibreOffice, whose open documents this desktop can detect.
    static const std::vector<std::string> words{"Word",  "Excel",   "PowerPoint", "Access",
                                                "Paint", "WordPad", "LibreOffice"};
    return words;
}

std::shared_ptr<IYulAppPlatform> systemAppPlatform()
{
    static std::shared_ptr<IYulAppPlatform> platform = std::make_shared<YulAppPlatformLinux>();
    return platform;
}

} // namespace yul
